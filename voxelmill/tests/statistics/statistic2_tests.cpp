// Two-volume measures: overlap counts, the placement of one grid in another, least squares, mutual
// information and correlation ratio against counts and entropies computed here from the voxels.
#include <Voxelmill/vpg_statistic2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "voxelmill_test_util.h"

namespace {

// Reaches the cached buffers.
struct Statistic2Probe : VPG_STATISTIC2 {
    using VPG_STATISTIC2::VPG_STATISTIC2;
    const unsigned int* Joint() const { return JointHisto.get(); }
    const double* Marginal1() const { return Histo1.get(); }
};

struct Grid {
    MTH_3D_DOUBLE size{1, 1, 1};
    MTH_3D_DOUBLE corner{0, 0, 0};
    double angleZ = 0.0;  // degrees about z
};

// Voxel sizes, axes rotated about z, and the corner.
void Place(VOL_STRUCT& v, const Grid& g) {
    VOL_HEADER* h = v.GetHeaderAddress();
    const double a = g.angleZ * M_PI / 180.0;
    h->voxelSize = g.size;
    h->axes[0] = MTH_3D_VECT_DOUBLE(std::cos(a), std::sin(a), 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(-std::sin(a), std::cos(a), 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->upperLeft = g.corner;
}

// Patient position of voxel (i, j, k) straight from the header.
MTH_3D_DOUBLE Position(const VOL_STRUCT& v, int i, int j, int k) {
    const VOL_HEADER& h = *v.GetHeaderAddress();
    const double s[3] = {i * h.voxelSize.x, j * h.voxelSize.y, k * h.voxelSize.z};
    MTH_3D_DOUBLE p = h.upperLeft;
    for (int a = 0; a < 3; ++a) {
        p.x += s[a] * h.axes[a].x;
        p.y += s[a] * h.axes[a].y;
        p.z += s[a] * h.axes[a].z;
    }
    return p;
}

// Where p falls in w, in voxel units: (p - corner) . axis / voxel size per axis.
std::vector<double> VoxelUnits(const VOL_STRUCT& w, const MTH_3D_DOUBLE& p) {
    const VOL_HEADER& h = *w.GetHeaderAddress();
    const double d[3] = {p.x - h.upperLeft.x, p.y - h.upperLeft.y, p.z - h.upperLeft.z};
    const double size[3] = {h.voxelSize.x, h.voxelSize.y, h.voxelSize.z};
    std::vector<double> u(3);
    for (int a = 0; a < 3; ++a)
        u[a] = (h.axes[a].x * d[0] + h.axes[a].y * d[1] + h.axes[a].z * d[2]) / size[a];
    return u;
}

// The nearest voxel of w at p as a buffer index, -1 outside: (int)(u + 0.5) per axis, truncated
// toward zero, inside when in [0, size). `tie` shrinks to the smallest distance of a coordinate
// from a rounding boundary, so a test can check that its fixture stays clear of them.
long NearestVoxel(const VOL_STRUCT& w, const MTH_3D_DOUBLE& p, double* tie = nullptr) {
    const std::vector<double> u = VoxelUnits(w, p);
    const long n[3] = {long(w.data->GetXSize()), long(w.data->GetYSize()), long(w.data->GetZSize())};
    long index[3];
    for (int a = 0; a < 3; ++a) {
        if (tie) *tie = std::min(*tie, std::fabs(u[a] - std::floor(u[a]) - 0.5));
        const double t = std::trunc(u[a] + 0.5);
        if (t < 0 || t >= double(n[a])) return -1;
        index[a] = long(t);
    }
    return index[0] + n[0] * (index[1] + n[1] * index[2]);
}

double RunCode(VPG_STATISTIC2& s, int code) {
    s.SetTools(code);
    EXPECT_TRUE(s.Apply()) << "code " << code;
    return s.GetResult();
}

// ---- overlap ----

TEST(Statistic2Overlap, CountsObjectAndNonZeroVoxels) {
    auto cube = [](int lo, int hi) {
        return [=](int i, int j, int k) {
            return i >= lo && i <= hi && j >= lo && j <= hi && k >= lo && k <= hi ? kObject : 0;
        };
    };
    struct Case {
        const char* name;
        unsigned n;
        std::function<int(int, int, int)> a, b;
        double expected[5];  // 300, 301, 302, 316, 319
    };
    const auto withFives = [&](bool inSecond) {
        return [=](int i, int j, int k) {
            if (i == 3 && j == 3 && k == 3) return 5;
            if (inSecond && i == 0 && j == 0 && k == 0) return 5;
            return cube(1, 2)(i, j, k);
        };
    };
    const std::vector<Case> cases = {
        {"identical", 4, cube(1, 2), cube(1, 2), {1, 1, 1, 0, 0}},
        // E = 16 differing voxels over N2 = 8.
        {"disjoint", 4, cube(0, 1), cube(2, 3), {0, 0, 0, 2, 0}},
        // A 2^3 object inside a 3^3 one: 2 x 8 / 35, 8 / 27, 1, 19 / 27, 19 / 8.
        {"nested", 3, cube(0, 1), cube(0, 2), {16.0 / 35, 8.0 / 27, 1, 19.0 / 27, 19.0 / 8}},
        // A voxel of 5 is background for 300-302; N1 = 9, N2 = 10, one voxel differs (0 vs 5).
        {"value 5", 4, withFives(false), withFives(true), {1, 1, 1, 0.1, 1.0 / 9}},
    };
    const int codes[5] = {300, 301, 302, 316, 319};
    for (const Case& c : cases) {
        auto a = MakeVolume(c.n, c.n, c.n, c.a);
        auto b = MakeVolume(c.n, c.n, c.n, c.b);
        VPG_STATISTIC2 s(a.get(), b.get());
        for (int m = 0; m < 5; ++m)
            EXPECT_DOUBLE_EQ(RunCode(s, codes[m]), c.expected[m]) << c.name << " " << codes[m];
    }
}

TEST(Statistic2Overlap, RefusesOtherSizesEmptyObjectsAndUnknownCodes) {
    auto a = MakeVolume(10, 10, 10, [](int i, int, int) { return i == 0 ? kObject : i % 4; });
    auto b = MakeVolume(10, 10, 9, [](int, int j, int) { return j == 0 ? kObject : 7 + j; });
    VPG_STATISTIC2 s(a.get(), b.get());
    for (const int code : {300, 301, 302, 316, 319}) {
        a->data->SetMin(-7), a->data->SetMax(99), b->data->SetMin(-7), b->data->SetMax(99);
        s.SetResult(12.5);
        s.SetTools(code);
        EXPECT_FALSE(s.Apply()) << code;
        EXPECT_EQ(s.GetResult(), 12.5);
        // Both volumes' extremes were refreshed before the sizes were compared.
        EXPECT_EQ(a->data->GetMin(), 0);
        EXPECT_EQ(a->data->GetMax(), 3);
        EXPECT_EQ(b->data->GetMin(), 8);
        EXPECT_EQ(b->data->GetMax(), 16);
    }

    // No object and no non-zero voxel: every denominator is 0.
    auto e1 = MakeVolume(5, 5, 5);
    auto e2 = MakeVolume(5, 5, 5);
    VPG_STATISTIC2 empty(e1.get(), e2.get());
    for (const int code : {300, 301, 302, 316, 319, 1, 3}) {
        empty.SetResult(4.0);
        empty.SetTools(code);
        EXPECT_FALSE(empty.Apply()) << code;
        EXPECT_EQ(empty.GetResult(), 4.0);
    }
    // 302 and 319 divide by the first volume alone: an object only in the second still refuses them.
    auto only = MakeVolume(5, 5, 5, [](int i, int, int) { return i == 2 ? kObject : 0; });
    VPG_STATISTIC2 half(e1.get(), only.get());
    EXPECT_DOUBLE_EQ(RunCode(half, 300), 0.0);
    EXPECT_DOUBLE_EQ(RunCode(half, 316), 1.0);
    for (const int code : {302, 319}) {
        half.SetTools(code);
        EXPECT_FALSE(half.Apply()) << code;
    }
}

// ---- placement ----

TEST(Statistic2Placement, IndicesSampledMatchDotProducts) {
    // First volume: value 1 + buffer index, cached minimum 0, so bin 0 means "outside".
    auto first = MakeVolume(7, 6, 3);
    for (size_t n = 0; n < first->data->GetNbOfVoxels(); ++n)
        first->data->GetIDataAddress()[n] = int16_t(1 + n);
    Place(*first, {{1.5, 2.0, 2.5}, {10, -5, 3}, 0});
    first->data->SetMin(0);
    first->data->SetMax();
    // Second: rotated 30 degrees about z, shifted by 0.4 and 0.6 voxel of the first.
    auto second = MakeVolume(6, 5, 4);
    for (size_t n = 0; n < second->data->GetNbOfVoxels(); ++n)
        second->data->GetIDataAddress()[n] = int16_t(n);
    Place(*second, {{1.6, 1.8, 2.2}, {10 + 0.4 * 1.5, -5 + 0.6 * 2.0, 3}, 30});
    second->data->SetMinMax();

    Statistic2Probe s(first.get(), second.get());
    s.SetInterpolated(false);
    RunCode(s, 21);
    const size_t k1 = 7 * 6 * 3 + 1, k2 = 6 * 5 * 4;
    std::vector<unsigned> expected(k1 * k2, 0);
    double tie = 1.0;
    int outside = 0;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 6; ++i) {
                const long at = NearestVoxel(*first, Position(*second, i, j, k), &tie);
                outside += at < 0;
                ++expected[size_t(at + 1) + size_t(i + 6 * (j + 5 * k)) * k1];
            }
    ASSERT_GT(tie, 1e-6);  // no position sits on a rounding boundary
    ASSERT_GT(outside, 0);
    ASSERT_LT(outside, 60);  // of 120
    EXPECT_EQ(std::vector<unsigned>(s.Joint(), s.Joint() + k1 * k2), expected);

    // The other way round: least squares places the first volume's voxels in the second and
    // leaves out those that fall outside it.
    double sum = 0.0;
    tie = 1.0;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 7; ++i) {
                const long at = NearestVoxel(*second, Position(*first, i, j, k), &tie);
                if (at < 0) continue;
                const double d = first->data->GetValue(i, j, k) - second->data->GetIDataAddress()[at];
                sum += d * d;
            }
    ASSERT_GT(tie, 1e-6);
    EXPECT_NEAR(RunCode(s, 2), std::sqrt(sum), 1e-12 * std::sqrt(sum));
}

TEST(Statistic2Placement, NearestIndexTruncatesTowardZero) {
    // One voxel of the second volume at u along x of a 4 x 1 x 1 first volume valued 1 .. 4 whose
    // cached minimum is 0: the counted bin is 1 + the index read, 0 outside.
    struct Case {
        double u;
        unsigned bin;
    };
    const Case cases[] = {{-1.6, 0}, {-1.5, 0}, {-1.49, 1}, {-0.5, 1}, {0.49, 1},
                          {0.5, 2},  {2.2, 3},  {3.49, 4},  {3.5, 0}};
    auto first = MakeVolume(4, 1, 1, [](int i, int, int) { return i + 1; });
    first->data->SetMin(0);
    first->data->SetMax(4);
    for (const Case& c : cases) {
        auto second = MakeVolume(1, 1, 1, [](int, int, int) { return 7; });
        Place(*second, {{1, 1, 1}, {c.u, 0.3, -0.2}, 0});
        second->data->SetMinMax();
        Statistic2Probe s(first.get(), second.get());
        s.SetInterpolated(false);
        RunCode(s, 21);
        for (unsigned b = 0; b < 5; ++b)
            EXPECT_EQ(s.Joint()[b], b == c.bin ? 1u : 0u) << "u " << c.u << " bin " << b;
    }
}

TEST(Statistic2Placement, NoOverlapAndClampedBorders) {
    // First 4 x 3 x 2 valued by x (5, 15, 25, 35); second 5 x 3 x 2 valued 100 + 7 x, 50 mm to +x.
    auto first = MakeVolume(4, 3, 2, [](int i, int, int) { return 10 * i + 5; });
    auto second = MakeVolume(5, 3, 2, [](int i, int, int) { return 100 + 7 * i; });
    Place(*second, {{1, 1, 1}, {50, 0, 0}, 0});
    first->data->SetMinMax();
    second->data->SetMinMax();
    Statistic2Probe s(first.get(), second.get());

    // Nearest mode: nothing overlaps; least squares sums nothing and every count sits in b1 = 0.
    s.SetInterpolated(false);
    EXPECT_EQ(RunCode(s, 2), 0.0);
    RunCode(s, 21);
    const size_t k1 = 31, k2 = 29;
    for (size_t b2 = 0; b2 < k2; ++b2)
        for (size_t b1 = 0; b1 < k1; ++b1)
            EXPECT_EQ(s.Joint()[b1 + b2 * k1], b1 == 0 && b2 % 7 == 0 ? 6u : 0u) << b1 << " " << b2;

    // Interpolated mode: the first volume reads the second's x = 0 face (100) everywhere, and the
    // second reads the first's x = 3 face (35, bin 30).
    s.SetInterpolated(true);
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += 6.0 * (10 * i + 5 - 100) * (10 * i + 5 - 100);
    EXPECT_NEAR(RunCode(s, 2), std::sqrt(sum), 1e-9);
    RunCode(s, 21);
    for (size_t b2 = 0; b2 < k2; ++b2)
        for (size_t b1 = 0; b1 < k1; ++b1)
            EXPECT_EQ(s.Joint()[b1 + b2 * k1], b1 == 30 && b2 % 7 == 0 ? 6u : 0u) << b1 << " " << b2;
}

// ---- least squares, mutual information and correlation ratio ----

TEST(Statistic2Similarity, VolumeAgainstItself) {
    auto v = SeededVolume(12, 11, 10, 3, -20, 60, 40);
    Place(*v, {{0.7, 1.3, 2.1}, {-12.3, 4.1, 7.7}, 30});
    v->data->SetMinMax();
    VPG_STATISTIC2 s(v.get(), v.get());
    s.SetInterpolated(false);
    EXPECT_EQ(RunCode(s, 2), 0.0);
    const double mi = RunCode(s, 21);
    const VPG_MUTUAL_INFO& r = *s.GetInfoMut();
    EXPECT_GT(mi, 3.0);
    EXPECT_NEAR(r.Entropy1, mi, 1e-12);
    EXPECT_NEAR(r.Entropy2, mi, 1e-12);
    EXPECT_NEAR(r.JointEntropy, mi, 1e-12);
    EXPECT_NEAR(r.NormalisedMutualInformation, 2.0, 1e-12);
    EXPECT_NEAR(RunCode(s, 22), 1.0, 1e-12);
    EXPECT_NEAR(RunCode(s, 30), 1.0, 1e-12);

    // Least squares is not divided by the count: a difference of 1 everywhere gives sqrt(N). The
    // values go negative, which interpolated mode must read back unchanged on a shared grid.
    auto a = MakeVolume(5, 6, 7, [](int i, int j, int k) { return i * j - k; });
    auto b = MakeVolume(5, 6, 7, [](int i, int j, int k) { return i * j - k + 1; });
    Place(*a, {{0.8, 0.8, 2}, {1, 2, 3}, 10});
    Place(*b, {{0.8, 0.8, 2}, {1, 2, 3}, 10});
    VPG_STATISTIC2 d(a.get(), b.get());
    for (const bool interpolated : {false, true}) {
        d.SetInterpolated(interpolated);
        EXPECT_NEAR(RunCode(d, 2), std::sqrt(210.0), 1e-12) << interpolated;
    }
}

// Entropies and the correlation ratio Var(E[Y|X]) / Var(Y) from the value pairs whose two values
// lie in their cached ranges.
struct Oracle {
    double h1 = 0, h2 = 0, h12 = 0, ratio = 0;
    Oracle(const VOL_STRUCT& x, const VOL_STRUCT& y) {
        std::map<std::pair<int, int>, double> pairs;
        std::map<int, double> px, py;
        double n = 0;
        for (size_t i = 0; i < x.data->GetNbOfVoxels(); ++i) {
            const int a = x.data->GetIDataAddress()[i], b = y.data->GetIDataAddress()[i];
            if (a < x.data->GetMin() || a > x.data->GetMax() || b < y.data->GetMin() || b > y.data->GetMax())
                continue;
            ++pairs[{a, b}], ++px[a], ++py[b], ++n;
        }
        for (const auto& [key, c] : pairs) h12 -= c / n * std::log(c / n);
        for (const auto& [key, c] : px) h1 -= c / n * std::log(c / n);
        for (const auto& [key, c] : py) h2 -= c / n * std::log(c / n);
        double mean = 0, var = 0;
        for (const auto& [b, c] : py) mean += b * c / n;
        for (const auto& [b, c] : py) var += (b - mean) * (b - mean) * c / n;
        std::map<int, double> sumY;
        for (const auto& [key, c] : pairs) sumY[key.first] += key.second * c;
        double between = 0;
        for (const auto& [a, c] : px) between += c / n * (sumY[a] / c - mean) * (sumY[a] / c - mean);
        ratio = between / var;
    }
};

TEST(Statistic2Similarity, SeededPairAgainstOracle) {
    // A second volume that depends on the first with noise; both carry no-value marks. The stale
    // case lowers the first volume's cached maximum, so the values above it are not counted.
    for (const bool stale : {false, true}) {
        auto x = SeededVolume(24, 24, 24, 17, 0, 40, 50);
        std::mt19937 gen(23);
        std::uniform_int_distribution<int> noise(0, 9), mark(0, 60);
        const int16_t* px = x->data->GetIDataAddress();
        size_t n = 0;
        auto y = MakeVolume(24, 24, 24, [&](int, int, int) {
            const int a = px[n++];
            return mark(gen) == 0 ? kObject : (a >= kObject ? 7 : 3 * a / 2) + noise(gen);
        });
        for (VOL_STRUCT* v : {x.get(), y.get()}) Place(*v, {{0.9, 0.9, 1.7}, {-3, 8, 1}, 20});
        x->data->SetMinMax();
        y->data->SetMinMax();
        if (stale) x->data->SetMax(31);
        const Oracle o(*x, *y);

        VPG_STATISTIC2 s(x.get(), y.get());
        s.SetInterpolated(false);
        EXPECT_NEAR(RunCode(s, 21), o.h1 + o.h2 - o.h12, 1e-12);
        const VPG_MUTUAL_INFO& r = *s.GetInfoMut();
        EXPECT_NEAR(r.Entropy1, o.h1, 1e-12);
        EXPECT_NEAR(r.Entropy2, o.h2, 1e-12);
        EXPECT_NEAR(r.JointEntropy, o.h12, 1e-12);
        for (const double reserved : r.Reserved) EXPECT_EQ(reserved, 0.0);
        s.SetNormalised(true);
        EXPECT_NEAR(RunCode(s, 21), (o.h1 + o.h2) / o.h12, 1e-12);
        EXPECT_NEAR(RunCode(s, 22), o.ratio, 1e-12) << stale;
        EXPECT_NEAR(RunCode(s, 30), o.ratio, 1e-12) << stale;
        EXPECT_GT(o.ratio, 0.5);
        EXPECT_LT(o.ratio, 0.99);
    }
}

// ---- buffers and degenerate inputs ----

TEST(Statistic2Buffers, ReusedReallocatedAndFreed) {
    auto x = SeededVolume(10, 9, 8, 5, 0, 30);
    auto y = SeededVolume(10, 9, 8, 6, 10, 50);
    x->data->SetMinMax();
    y->data->SetMinMax();
    Statistic2Probe s(x.get(), y.get());
    EXPECT_EQ(s.GetInfoMut(), nullptr);
    s.Reinitialise();  // on a fresh object: nothing to free
    EXPECT_EQ(s.GetInfoMut(), nullptr);
    RunCode(s, 21);
    const unsigned int* joint = s.Joint();
    ASSERT_NE(joint, nullptr);
    ASSERT_NE(s.GetInfoMut(), nullptr);
    RunCode(s, 22);
    EXPECT_EQ(s.Joint(), joint);
    s.Reinitialise();
    EXPECT_EQ(s.GetInfoMut(), nullptr);
    EXPECT_EQ(s.Joint(), nullptr);
    EXPECT_EQ(s.Marginal1(), nullptr);
    RunCode(s, 22);
    EXPECT_NE(s.Joint(), nullptr);
    EXPECT_EQ(s.Marginal1(), nullptr);  // the correlation ratio keeps no marginals
    RunCode(s, 21);
    EXPECT_NE(s.GetInfoMut(), nullptr);

    // Ranges widened, then narrowed, without Reinitialise: the values of a fresh object.
    for (const int top : {400, 20}) {
        y->data->GetIDataAddress()[17] = int16_t(top);
        x->data->GetIDataAddress()[3] = int16_t(top / 2);
        x->data->SetMinMax();
        y->data->SetMinMax();
        for (const int code : {21, 22, 30}) {
            VPG_STATISTIC2 fresh(x.get(), y.get());
            EXPECT_EQ(RunCode(s, code), RunCode(fresh, code)) << code << " " << top;
        }
    }
}

TEST(Statistic2Buffers, RangesWiderThan16BitDifferences) {
    // -20000 and 20000 are 40000 apart, beyond a 16-bit difference: each still has its own bin.
    // The second volume tells the two apart exactly: MI = ln 2, correlation ratio 1.
    auto x = MakeVolume(8, 6, 4, [](int i, int j, int k) { return (i + j + k) % 2 ? 20000 : -20000; });
    auto y = MakeVolume(8, 6, 4, [](int i, int j, int k) { return (i + j + k) % 2 ? 3 : 9; });
    x->data->SetMinMax();
    y->data->SetMinMax();
    VPG_STATISTIC2 s(x.get(), y.get());
    s.SetInterpolated(false);
    EXPECT_NEAR(RunCode(s, 21), std::log(2.0), 1e-15);
    EXPECT_NEAR(RunCode(s, 22), 1.0, 1e-15);
    EXPECT_NEAR(RunCode(s, 30), 1.0, 1e-15);
}

TEST(Statistic2Buffers, DegenerateInputs) {
    auto x = SeededVolume(6, 5, 4, 8, 0, 30);
    auto c = MakeVolume(6, 5, 4, [](int, int, int) { return 12; });
    x->data->SetMinMax();
    c->data->SetMinMax();

    // A constant second volume tells nothing: correlation ratio 0.
    VPG_STATISTIC2 s(x.get(), c.get());
    EXPECT_EQ(RunCode(s, 22), 0.0);
    EXPECT_EQ(RunCode(s, 30), 0.0);
    // Two constant volumes: one occupied cell, joint entropy 0, normalised form 1.
    VPG_STATISTIC2 cc(c.get(), c.get());
    cc.SetNormalised(true);
    EXPECT_EQ(RunCode(cc, 21), 1.0);
    EXPECT_EQ(cc.GetInfoMut()->MutualInformation, 0.0);

    // Code 30 on different recorded sizes: the histogram is made, then -1.0 and false.
    auto other = SeededVolume(6, 5, 3, 9, 0, 30);
    other->data->SetMinMax();
    Statistic2Probe p(x.get(), other.get());
    p.SetTools(30);
    EXPECT_FALSE(p.Apply());
    EXPECT_EQ(p.GetResult(), -1.0);
    EXPECT_NE(p.Joint(), nullptr);

    // Ranges whose histogram would pass 2^30 cells, or a maximum below the minimum: refused as a
    // buffer that cannot be had.
    auto wide = MakeVolume(6, 5, 4);
    wide->data->SetMin(-32768);
    wide->data->SetMax(32760);
    VPG_STATISTIC2 w(wide.get(), wide.get());
    for (const int code : {21, 22, 30}) {
        w.SetResult(3.0);
        w.SetTools(code);
        EXPECT_FALSE(w.Apply()) << code;
        EXPECT_EQ(w.GetResult(), -1.0);
    }
    wide->data->SetMin(5);
    wide->data->SetMax(4);
    w.SetTools(21);
    EXPECT_FALSE(w.Apply());

    // A missing volume, or one that no longer has the recorded sizes, is refused unread; so is a
    // blank header's voxel size of 0 where voxels are placed.
    VPG_STATISTIC2 m(x.get(), c.get());
    for (const int code : {2, 21, 22, 30}) {
        m.SetResult(8.0);
        m.SetTools(code);
        m.SetInSecond(nullptr);
        EXPECT_FALSE(m.Apply()) << code;
        m.SetInSecond(other.get());
        EXPECT_FALSE(m.Apply()) << code;
        EXPECT_EQ(m.GetResult(), 8.0);
        m.SetInSecond(c.get());
    }
    c->GetHeaderAddress()->voxelSize.y = 0.0;
    for (const int code : {2, 21, 22}) {
        m.SetTools(code);
        EXPECT_FALSE(m.Apply()) << code;
        EXPECT_EQ(m.GetResult(), 8.0);
    }
    EXPECT_EQ(RunCode(m, 30), 0.0);  // no placement: the constant second volume's ratio
}

// ---- the registration's use ----

TEST(Statistic2Contract, OneObjectPerRegistrationEqualsFreshObjects) {
    auto fixed =
        MakeVolume(16, 14, 10, [](int i, int j, int k) { return (i - 8) * (i - 8) + 3 * j + 5 * k; });
    Place(*fixed, {{1.1, 1.1, 2.0}, {0, 0, 0}, 0});
    fixed->data->SetMinMax();
    auto moving = MakeVolume(16, 14, 10, [](int i, int j, int k) { return 2 * (i - 7) * (i - 7) + j * k; });
    for (const bool interpolated : {true, false}) {
        VPG_STATISTIC2 cost(fixed.get(), moving.get());
        cost.SetInterpolated(interpolated);
        for (int e = 0; e < 50; ++e) {
            // The moving volume under the trial transform: its grid turned and shifted, its values
            // rescaled now and then so that its range changes between evaluations.
            VOL_STRUCT moved(moving.get());
            Place(moved, {{1.0, 1.2, 2.0}, {0.3 * e - 4, 0.1 * e, -0.05 * e}, 0.7 * e - 10});
            int16_t* p = moved.data->GetIDataAddress();
            for (size_t n = 0; n < moved.data->GetNbOfVoxels(); ++n)
                p[n] = int16_t(p[n] + (e % 4) * (p[n] / 8));
            moved.data->SetMinMax();
            cost.SetInSecond(&moved);
            VPG_STATISTIC2 fresh(fixed.get(), &moved);
            fresh.SetInterpolated(interpolated);
            for (const int code : {2, 21, 22}) {
                cost.SetTools(code);
                ASSERT_TRUE(cost.Apply()) << e << " " << code;
                EXPECT_EQ(cost.GetResult(), RunCode(fresh, code)) << e << " " << code << " " << interpolated;
            }
        }
    }
}

}  // namespace
