#include <Matching/mtc_3d3d_cost_funct.h>
#include <Voxelmill/vpg_statistic2.h>
#include <Voxelmill/vpg_transformation.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "matching_test_util.h"

namespace {

// -sum p ln p over the counts, p = count / total.
template <typename Map>
double EntropyOf(const Map& counts) {
    double total = 0, h = 0;
    for (const auto& c : counts) total += c.second;
    for (const auto& c : counts) h -= c.second / total * std::log(c.second / total);
    return h;
}

int Pattern(int i, int j, int k) {
    return 100 + (i * 7 + j * 3 + k * 5) % 11 + (i == 0 ? 50 : 0);
}
int Other(int i, int j, int k) {
    return 10 * ((i + 2 * j + k) % 4);
}

void SetParams(MTH_FUNCT& f, const std::vector<double>& p) {
    for (size_t i = 0; i < p.size(); ++i) f.GetParameters()[i] = p[i];
}

}  // namespace

TEST(Cost, FailuresGiveTheHugeCost) {
    auto ref = MakeVolume(4, 4, 4, Pattern), flot = MakeVolume(4, 4, 4, Pattern);
    VOL_STRUCT shell;
    struct Case {
        const char* name;
        VOL_STRUCT* ref;
        VOL_STRUCT* flot;
        short criterion;
        bool defined;
    };
    const Case cases[] = {
        {"criterion 22", ref.get(), flot.get(), 22, true}, {"criterion 0", ref.get(), flot.get(), 0, true},
        {"no reference", nullptr, flot.get(), 21, false},  {"no floating", ref.get(), nullptr, 23, false},
        {"no voxels", ref.get(), &shell, 24, false},
    };
    for (const Case& c : cases) {
        MTC_3D3D_COST_FUNCT f(c.ref, c.flot, 6, c.criterion, false);
        EXPECT_EQ(f.GetDefined(), c.defined) << c.name;
        // The preparations fail without volumes; what Evaluate then does is the point here.
        static_cast<void>(f.ComputeHistogramme1());
        static_cast<void>(f.ComputeHistogramme2());
        static_cast<void>(f.PrepareJointHistogramme());
        for (const std::vector<double>& p :
             {std::vector<double>(6, 0.0), std::vector<double>{1, -2, 5, 0, 3, 1}}) {
            SetParams(f, p);
            f.SetValue(0);
            f.Evaluate();
            EXPECT_EQ(f.GetValue(), 1e32) << c.name;
        }
    }
    // Criterion 21 before the preparation calls.
    MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, 21, false);
    f.Evaluate();
    EXPECT_EQ(f.GetValue(), 1e32);
    // A setter's own flag cannot revive an object built without volumes.
    MTC_3D3D_COST_FUNCT g(nullptr, nullptr, 6, 23, false);
    g.SetDefined(true);
    g.Evaluate();
    EXPECT_EQ(g.GetValue(), 1e32);
}

TEST(Cost, QuantisationAndItsCache) {
    auto ref = MakeVolume(6, 6, 6, Pattern), flot = MakeVolume(6, 6, 6, Other);
    MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, 23, false, 1, 1, 1, 0);
    const double prec[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    f.SetParamPrec(prec);
    struct Case {
        std::vector<double> in;
        long runs;                // transformations run so far
        std::vector<double> out;  // the parameters after Evaluate
    };
    // Right after SetParamPrec the remembered parameters are zeros: quantised zeros run nothing.
    // The walk stops at the first parameter that differs: the later ones stay as given.
    const Case cases[] = {
        {{0.3, -0.4, 0, 0.1, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
        {{1.2, -1.2, 0, 0, 0, 0}, 1, {1.0, -1.2, 0, 0, 0, 0}},
        {{1.4, -1.2, 0, 0, 0, 0}, 2, {1.0, -1.0, 0, 0, 0, 0}},  // -1.0 differs from the -1.2 kept
        {{1.3, -1.1, 0.2, 0, 0, 0}, 2, {1.0, -1.0, 0, 0, 0, 0}},
        {{-1.2, 0, 0, 0, 0, 0}, 3, {-1.0, 0, 0, 0, 0, 0}},
        {{-1.2, 0.7, 0, 0, 0, 0.3}, 4, {-1.0, 0.5, 0, 0, 0, 0.3}},
    };
    double last = 123;
    f.SetValue(last);
    for (const Case& c : cases) {
        SetParams(f, c.in);
        const long before = f.GetTransformationCount();
        f.Evaluate();
        EXPECT_EQ(f.GetTransformationCount(), c.runs) << c.in[0];
        for (int i = 0; i < 6; ++i) EXPECT_EQ(f.GetParameters()[i], c.out[i]) << c.in[0] << " " << i;
        if (c.runs == before) {
            EXPECT_EQ(f.GetValue(), last);  // the cost value stays
        } else {
            EXPECT_LT(f.GetValue(), 1e32);
            last = f.GetValue();
        }
        f.SetValue(last);
    }
    f.SetParamPrec(nullptr);
    SetParams(f, {1.6, -1.2, 0, 0, 0, 0});
    f.Evaluate();
    EXPECT_EQ(f.GetTransformationCount(), 5);
    EXPECT_EQ(f.GetParameters()[0], 1.6);
}

TEST(Cost, ReferenceIndexRoundingAndOutsideSamples) {
    // Reference x = 0, 1, 2 holds 9, 7, 5 (index 0 is the highest bin, 2); the floating pair of
    // voxels is placed at offset and offset + 1 along x.
    auto ref = MakeVolume(3, 1, 1, [](int i, int, int) { return 9 - 2 * i; });
    struct Case {
        const char* name;
        bool bytes;
        double offset;
        int second;  // value of the second floating voxel
        double h1, h2, mi;
    };
    const double ln2 = std::log(2.0);
    const Case cases[] = {
        {"-1.4 reads index 0", false, -1.4, 4, 0, ln2, 0},
        {"-1.5 counts in bin 0", false, -1.5, 4, ln2, ln2, ln2},
        {"-1.4 reads index 0 (8-bit)", true, -1.4, 4, 0, ln2, 0},
        {"-1.5 is skipped (8-bit)", true, -1.5, 4, 0, 0, 0},
        {"a no-value voxel counts nowhere", false, -1.4, 32767, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto flot = MakeVolume(2, 1, 1, [&](int i, int, int) { return i == 0 ? 3 : c.second; });
        std::unique_ptr<MTC_3D3D_COST_FUNCT> f;
        if (c.bytes)
            f = std::make_unique<MTC_3D3D_COST_FUNCT_CHAR>(ref.get(), flot.get(), 6, 21, false, 1, 1, 1, 0);
        else
            f = std::make_unique<MTC_3D3D_COST_FUNCT>(ref.get(), flot.get(), 6, 21, false);
        ASSERT_TRUE(f->ComputeHistogramme1());
        ASSERT_TRUE(f->ComputeHistogramme2());
        ASSERT_TRUE(f->PrepareJointHistogramme());
        VOL_STRUCT* moved = f->GetTransformedFlot();
        moved->GetHeaderAddress()->upperLeft.Set3DCoord(c.offset, 0, 0);
        double result = -1;
        ASSERT_TRUE(f->ComputeJointHistogramme(moved, &result)) << c.name;
        const VPG_MUTUAL_INFO& info = *f->GetInfoMut();
        EXPECT_NEAR(info.Entropy1, c.h1, 1e-15) << c.name;
        EXPECT_NEAR(info.Entropy2, c.h2, 1e-15) << c.name;
        EXPECT_NEAR(info.MutualInformation, c.mi, 1e-15) << c.name;
        EXPECT_NEAR(result, c.mi, 1e-15) << c.name;
    }
}

TEST(Cost, IdenticalVolumesGiveTheirEntropy) {
    auto ref = MakeVolume(7, 6, 5, Pattern), flot = MakeVolume(7, 6, 5, Pattern);
    struct Case {
        int step;
    };
    for (const Case c : {Case{1}, Case{2}}) {
        std::map<int, int> histogram;
        for (int k = 0; k < 5; k += c.step)
            for (int j = 0; j < 6; j += c.step)
                for (int i = 0; i < 7; i += c.step) ++histogram[Pattern(i, j, k)];
        const double h = EntropyOf(histogram);
        MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, 21, false, c.step, c.step, c.step, 0);
        ASSERT_TRUE(f.ComputeHistogramme1() && f.ComputeHistogramme2() && f.PrepareJointHistogramme());
        f.Evaluate();
        EXPECT_NEAR(f.GetValue(), -h, 1e-12) << c.step;
        EXPECT_NEAR(f.GetInfoMut()->JointEntropy, h, 1e-12);
        f.SetNormalised(true);
        f.GetParameters()[0] = 0;  // no cache: evaluated again
        f.Evaluate();
        EXPECT_NEAR(f.GetValue(), -2.0, 1e-12) << c.step;
    }
    // Step 2 must differ from step 1 here, or the table above would prove nothing.
    std::map<int, int> all, even;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 7; ++i) {
                ++all[Pattern(i, j, k)];
                if (i % 2 == 0 && j % 2 == 0 && k % 2 == 0) ++even[Pattern(i, j, k)];
            }
    EXPECT_GT(std::fabs(EntropyOf(all) - EntropyOf(even)), 1e-3);

    // Uniform volumes: joint entropy 0, normalised measure 0 rather than a division by zero.
    auto flat = MakeVolume(3, 3, 3, [](int, int, int) { return 4; });
    MTC_3D3D_COST_FUNCT g(flat.get(), flat.get(), 6, 21, false);
    ASSERT_TRUE(g.ComputeHistogramme1() && g.ComputeHistogramme2() && g.PrepareJointHistogramme());
    g.SetNormalised(true);
    g.Evaluate();
    EXPECT_EQ(g.GetValue(), 0.0);
}

TEST(Cost, OwnJointHistogramAfterAKnownShift) {
    // Floating voxel (i, j, k) moved by (2.6, -1, 1) mm lands on reference index
    // (i + 3, j - 1, k + 1), index 0 for j = 0 ((int) truncates -0.5 to 0); outside the reference it counts
    // in the lowest bin.
    auto ref = MakeVolume(8, 7, 5, Pattern), flot = MakeVolume(6, 6, 4, Other);
    std::map<std::pair<int, int>, int> joint;
    std::map<int, int> r, fl;
    int lowest = 1 << 30;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 8; ++i) lowest = std::min(lowest, Pattern(i, j, k));
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) {
                // y: j - 1 + 0.5 truncates to 0 for j = 0, so that row reads index 0.
                const int u = i + 3, v = j == 0 ? 0 : j - 1, w = k + 1;
                const bool inside = u < 8 && v < 7 && w < 5;
                const int rv = inside ? Pattern(u, v, w) : lowest;
                ++joint[{rv, Other(i, j, k)}];
                ++r[rv];
                ++fl[Other(i, j, k)];
            }
    const double expected = EntropyOf(r) + EntropyOf(fl) - EntropyOf(joint);
    MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, 21, false, 1, 1, 1, 0);
    ASSERT_TRUE(f.ComputeHistogramme1() && f.ComputeHistogramme2() && f.PrepareJointHistogramme());
    SetParams(f, {2.6, -1, 0, 0, 0, 1});
    f.Evaluate();
    EXPECT_NEAR(f.GetValue(), -expected, 1e-12);
    EXPECT_NEAR(f.GetInfoMut()->Entropy1, EntropyOf(r), 1e-12);
    // The same object evaluates again after the histogram was cleared.
    f.Evaluate();
    EXPECT_NEAR(f.GetValue(), -expected, 1e-12);
}

TEST(Cost, StatisticCriteriaMatchVoxelmill) {
    auto ref = MakeVolume(9, 8, 7, Pattern), flot = MakeVolume(9, 8, 7, Other);
    const std::vector<double> p = {1.5, -2, 12, -5, 8, 0.5};
    // The moved copy, made in the test with the same tool.
    VOL_STRUCT moved(flot.get());
    VPG_TRANSFORMATION t(flot.get());
    t.SetVolOut(&moved);
    t.SetTools(25);
    t.SetenX(p[0]);
    t.SetenY(p[1]);
    t.SetAngleZ(p[2]);
    t.SetAngleX(p[3]);
    t.SetAngleY(p[4]);
    t.SetenZ(p[5]);
    ASSERT_TRUE(t.Apply());
    struct Case {
        short criterion;
        int tool;
        double sign;
    };
    for (const Case c : {Case{20, 22, -1}, Case{23, 2, 1}, Case{24, 21, -1}}) {
        for (bool interpolated : {false, true}) {
            VPG_STATISTIC2 s(ref.get(), &moved);
            s.SetInterpolated(interpolated);
            s.SetTools(c.tool);
            ASSERT_TRUE(s.Apply());
            MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, c.criterion, interpolated);
            SetParams(f, p);
            f.Evaluate();
            EXPECT_DOUBLE_EQ(f.GetValue(), c.sign * s.GetResult()) << c.criterion << interpolated;
            EXPECT_NE(f.GetValue(), 0.0);
        }
    }
}

TEST(Cost, ToolsByNumberOfParameters) {
    // Each count moves the floating copy with its tool and setters; the least-squares cost then
    // equals VPG_STATISTIC2 on a copy moved in the test the same way.
    auto ref = MakeVolume(9, 8, 7, Pattern), flot = MakeVolume(9, 8, 7, Other);
    const double v[13] = {1.5, -2, 12, -5, 8, 0.5, 1.1, 0.9, 1.2, 0.4, -0.3, 0.6, 0.7};
    struct Case {
        int count;
        bool bytes;
        int tool;  // 8: the transformation as built (a translation by zero)
    };
    const Case cases[] = {{3, false, 27}, {9, false, 20}, {12, false, 26}, {13, false, 27},
                          {12, true, 26}, {13, true, 8},  {7, false, 8}};
    for (const Case& c : cases) {
        VOL_STRUCT moved(flot.get());
        VPG_TRANSFORMATION t(flot.get());
        t.SetVolOut(&moved);
        t.SetTools(c.tool);
        if (c.count == 3) {
            t.SetSkew1(v[0]);
            t.SetSkew2(v[1]);
            t.SetSkew3(v[2]);
        } else if (c.tool != 8) {
            t.SetenX(v[0]);
            t.SetenY(v[1]);
            t.SetAngleZ(v[2]);
            t.SetAngleX(v[3]);
            t.SetAngleY(v[4]);
            t.SetenZ(v[5]);
            t.SetScalX(v[6]);
            t.SetScalY(v[7]);
            t.SetScalZ(v[8]);
            if (c.count >= 12) {
                t.SetSkew1(v[9]);
                t.SetSkew2(v[10]);
                t.SetSkew3(v[11]);
            }
        }
        ASSERT_TRUE(t.Apply()) << c.count;
        VPG_STATISTIC2 s(ref.get(), &moved);
        s.SetInterpolated(false);
        s.SetTools(2);
        ASSERT_TRUE(s.Apply());
        std::unique_ptr<MTC_3D3D_COST_FUNCT> f;
        if (c.bytes)
            f = std::make_unique<MTC_3D3D_COST_FUNCT_CHAR>(ref.get(), flot.get(), c.count, 23, false, 1, 1, 1,
                                                           0);
        else
            f = std::make_unique<MTC_3D3D_COST_FUNCT>(ref.get(), flot.get(), c.count, 23, false);
        SetParams(*f, std::vector<double>(v, v + c.count));
        f->Evaluate();
        EXPECT_EQ(f->GetValue(), s.GetResult()) << c.count << " " << c.bytes;
    }
}

TEST(Cost, TwelveParametersRecoverAKnownShear) {
    // The reference is the floating volume sheared by Skew1 = 1; the general affine cost is lowest
    // (0 for least squares, the full entropy for mutual information) at that shear only.
    auto flot = MakeVolume(8, 6, 3, [](int i, int j, int k) { return (i * i + 3 * j + 7 * k) % 13; });
    auto ref = MakeVolume(8, 6, 3);
    VPG_TRANSFORMATION shear(flot.get());
    shear.SetVolOut(ref.get());
    shear.SetTools(27);
    shear.SetSkew1(1);
    ASSERT_TRUE(shear.Apply());
    for (short criterion : {23, 21}) {
        MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 12, criterion, false);
        ASSERT_TRUE(f.ComputeHistogramme1() && f.ComputeHistogramme2() && f.PrepareJointHistogramme());
        double best = 1e300, bestShear = -9;
        for (double s : {-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0}) {
            SetParams(f, {0, 0, 0, 0, 0, 0, 1, 1, 1, s, 0, 0});
            f.Evaluate();
            if (f.GetValue() < best - 1e-12) {
                best = f.GetValue();
                bestShear = s;
            }
        }
        EXPECT_EQ(bestShear, 1.0) << criterion;
        if (criterion == 23) {
            EXPECT_EQ(best, 0.0);
        }
    }
}

TEST(Cost, PowellRecoversARigidShift) {
    // A smooth blob and its copy shifted by (2, -1, 1) voxels; the least-squares cost with
    // interpolated placing is minimised by Powell from zero.
    auto blob = [](double cx, double cy, double cz) {
        return [=](int i, int j, int k) {
            const double d2 = (i - cx) * (i - cx) + 0.7 * (j - cy) * (j - cy) + 1.3 * (k - cz) * (k - cz);
            return static_cast<int>(1000 * std::exp(-d2 / 40.0));
        };
    };
    auto ref = MakeVolume(20, 20, 20, blob(10, 9, 10));
    auto flot = MakeVolume(20, 20, 20, blob(8, 10, 9));
    // Rotations turn about the patient origin: put it in the middle of both volumes.
    ref->GetHeaderAddress()->upperLeft.Set3DCoord(-10, -10, -10);
    flot->GetHeaderAddress()->upperLeft.Set3DCoord(-10, -10, -10);
    MTC_3D3D_COST_FUNCT f(ref.get(), flot.get(), 6, 23, true);
    const double start[6] = {0, 0, 0, 0, 0, 0};
    short iterations = 0;
    ASSERT_TRUE(f.ComputeOptimumPowell(start, 30, 1e-6, &iterations, false));
    const double* p = f.GetParameters();
    EXPECT_NEAR(p[0], 2.0, 0.3);
    EXPECT_NEAR(p[1], -1.0, 0.3);
    EXPECT_NEAR(p[5], 1.0, 0.3);
    EXPECT_NEAR(p[2], 0.0, 2.0);
    EXPECT_NEAR(p[3], 0.0, 2.0);
    EXPECT_NEAR(p[4], 0.0, 2.0);
}

TEST(Cost, ReinitialiseFollowsNewVolumes) {
    auto a = MakeVolume(4, 4, 4, Pattern), b = MakeVolume(5, 5, 5, Pattern);
    MTC_3D3D_COST_FUNCT f(a.get(), a.get(), 6, 21, false);
    ASSERT_TRUE(f.ComputeHistogramme1() && f.ComputeHistogramme2() && f.PrepareJointHistogramme());
    f.SetVolumes(b.get(), b.get());
    f.Evaluate();  // not prepared for the new volumes
    EXPECT_EQ(f.GetValue(), 1e32);
    f.Reinitialise();
    EXPECT_TRUE(f.GetDefined());
    ASSERT_TRUE(f.ComputeHistogramme1() && f.ComputeHistogramme2() && f.PrepareJointHistogramme());
    f.Evaluate();
    std::map<int, int> h;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) ++h[Pattern(i, j, k)];
    EXPECT_NEAR(f.GetValue(), -EntropyOf(h), 1e-12);
    f.SetCriterion(23);
    f.GetParameters()[0] = 0;
    f.Evaluate();
    EXPECT_EQ(f.GetValue(), 0.0);
    f.SetVolumes(b.get(), nullptr);
    f.Reinitialise();
    EXPECT_FALSE(f.GetDefined());
    f.SetDefined(true);
    f.Evaluate();
    EXPECT_EQ(f.GetValue(), 1e32);
}

namespace {

// The cost as it was before it declared that it depends on its parameters alone: the line
// searches evaluate the current point again after every trial.
struct EveryPointEvaluated : MTC_3D3D_COST_FUNCT {
    EveryPointEvaluated(VOL_STRUCT* ref, VOL_STRUCT* flot, int n, short criterion, bool interpolated)
        : MTC_3D3D_COST_FUNCT(ref, flot, n, criterion, interpolated) {
        costOfParametersAlone = false;
    }
};

// A smooth blob of a few grey levels (small joint histograms keep the searches quick).
std::function<int(int, int, int)> Blob(double cx, double cy, double cz) {
    return [=](int i, int j, int k) {
        const double d2 = (i - cx) * (i - cx) + 0.7 * (j - cy) * (j - cy) + 1.3 * (k - cz) * (k - cz);
        return static_cast<int>(60 * std::exp(-d2 / 20.0));
    };
}

bool SameVoxelsAndRange(const VOL_STRUCT& a, const VOL_STRUCT& b) {
    const VOL_DATA &da = *a.data, &db = *b.data;
    return da.GetNbOfVoxels() == db.GetNbOfVoxels() && da.GetMin() == db.GetMin() &&
           da.GetMax() == db.GetMax() &&
           std::equal(da.GetIDataAddress(), da.GetIDataAddress() + da.GetNbOfVoxels(), db.GetIDataAddress());
}

}  // namespace

TEST(Cost, PowellTakesTheSameStepsWithFewerEvaluations) {
    auto ref = MakeVolume(12, 12, 12, Blob(6, 5, 6));
    auto flot = MakeVolume(12, 12, 12, Blob(4.5, 6, 5));
    ref->GetHeaderAddress()->upperLeft.Set3DCoord(-6, -6, -6);
    flot->GetHeaderAddress()->upperLeft.Set3DCoord(-6, -6, -6);
    const double prec[9] = {0.01, 0.01, 0.05, 0.05, 0.05, 0.01, 0.001, 0.001, 0.001};
    struct Case {
        const char* name;
        int count;
        short criterion;
        bool interpolated;
        bool precisions;
    };
    const Case cases[] = {
        {"rigid, mutual information, interpolated", 6, 24, true, false},
        {"rigid, own histogram", 6, 21, false, false},
        {"rigid, least squares", 6, 23, false, false},
        // Quantised parameters depend on the point evaluated before: every trial is followed by
        // the current point again, as before.
        {"rigid, least squares, precisions", 6, 23, false, true},
        {"affine, correlation ratio", 9, 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MTC_3D3D_COST_FUNCT now(ref.get(), flot.get(), c.count, c.criterion, c.interpolated);
        EveryPointEvaluated before(ref.get(), flot.get(), c.count, c.criterion, c.interpolated);
        for (MTC_3D3D_COST_FUNCT* f : {&now, static_cast<MTC_3D3D_COST_FUNCT*>(&before)}) {
            if (c.criterion == 21) {
                ASSERT_TRUE(f->ComputeHistogramme1() && f->ComputeHistogramme2() &&
                            f->PrepareJointHistogramme());
            }
            if (c.precisions) f->SetParamPrec(prec);
        }
        const double start[9] = {0.3, -0.2, 1, 0, 0, 0.1, 1, 1, 1};
        short a = 0, b = 0;
        const bool okNow = now.ComputeOptimumPowell(start, 4, 1e-6, &a, false);
        const bool okBefore = before.ComputeOptimumPowell(start, 4, 1e-6, &b, false);
        EXPECT_EQ(okNow, okBefore);
        EXPECT_EQ(a, b);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(now.GetParameters()[i], before.GetParameters()[i]) << i;
        EXPECT_EQ(now.GetValue(), before.GetValue());
        if (c.precisions)
            EXPECT_EQ(now.GetTransformationCount(), before.GetTransformationCount());
        else
            EXPECT_LT(now.GetTransformationCount() * 10, before.GetTransformationCount() * 7);
        // The moved copy is left at the optimum.
        const VOL_HEADER &hn = *now.GetTransformedFlot()->GetHeaderAddress(),
                         &hb = *before.GetTransformedFlot()->GetHeaderAddress();
        EXPECT_EQ(hn.upperLeft.x, hb.upperLeft.x);
        EXPECT_EQ(hn.axes[1].z, hb.axes[1].z);
        EXPECT_TRUE(SameVoxelsAndRange(*now.GetTransformedFlot(), *before.GetTransformedFlot()));
    }
}

TEST(Cost, RigidMovesGiveWhatAFreshCopyGives) {
    // One cost moved from point to point against a new cost per point, whose first move copies the
    // floating voxels: the same cost and moved voxels each time, also when the floating volume's
    // recorded range is not its voxels' and after the copy was turned off and on.
    auto ref = MakeVolume(12, 12, 12, Blob(6, 5, 6));
    auto flot = MakeVolume(12, 12, 12, Blob(5, 6, 5));
    flot->data->SetMax(flot->data->GetMax() + 7);
    MTC_3D3D_COST_FUNCT moving(ref.get(), flot.get(), 6, 24, true);
    const std::vector<std::vector<double>> points = {
        {0, 0, 0, 0, 0, 0}, {1, -0.5, 3, 0, 0, 0.25}, {0.5, 0.5, -2, 4, 1, 0}, {0, 0, 0, 0, 0, 0}};
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        for (const auto& p : points) {
            MTC_3D3D_COST_FUNCT fresh(ref.get(), flot.get(), 6, 24, true);
            SetParams(moving, p);
            SetParams(fresh, p);
            moving.Evaluate();
            fresh.Evaluate();
            EXPECT_EQ(moving.GetValue(), fresh.GetValue());
            EXPECT_TRUE(SameVoxelsAndRange(*moving.GetTransformedFlot(), *fresh.GetTransformedFlot()));
            EXPECT_EQ(moving.GetTransformedFlot()->GetHeaderAddress()->upperLeft.y,
                      fresh.GetTransformedFlot()->GetHeaderAddress()->upperLeft.y);
        }
        moving.SetDataChange(pass != 0);
    }
}
