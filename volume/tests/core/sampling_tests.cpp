// Sampling the voxel store at real positions.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "volume_test_util.h"

namespace {

// The samplers under test, each as a call on a store.
enum Sampler { InverseDistance, RealInterpolated, Weighted, Median, Nearest, Mean, Eight };

const char* const kSamplerNames[] = {
    "inverse distance", "real interpolated", "weighted", "median", "nearest", "mean", "eight neighbours"};

double Sample(const VOL_DATA& d, Sampler s, float x, float y, float z, int mode) {
    switch (s) {
        case InverseDistance: return d.GetValue(x, y, z);
        case RealInterpolated: return d.GetValueRealInterpolated(x, y, z);
        case Weighted: return d.GetValue(x, y, z, mode);
        case Median: return d.GetValueMedian(x, y, z, mode);
        case Nearest: return d.GetValueNearest(x, y, z, mode);
        case Mean: return d.GetValueMoy(x, y, z, mode);
        case Eight: return d.GetValue8Neighbors(x, y, z);
    }
    return 0.0;
}

// 8 x 8 x 8 voxels holding 1 + i + 10 j + 100 k: every voxel tells where it is.
int Ramp(int i, int j, int k) {
    return 1 + i + 10 * j + 100 * k;
}

// The ramp's value as an expected sample.
double At(int i, int j, int k) {
    return Ramp(i, j, k);
}

// Inverse-distance mean over every combination of the given grid coordinates, worked out apart
// from the sampler: a coordinate listed twice counts twice.
double InverseDistanceOver(const VOL_DATA& d, double x, double y, double z, const std::vector<int>& xs,
                           const std::vector<int>& ys, const std::vector<int>& zs) {
    double sum = 0.0, weights = 0.0;
    for (int k : zs)
        for (int i : xs)
            for (int j : ys) {
                const double dist = std::sqrt((i - x) * (i - x) + (j - y) * (j - y) + (k - z) * (k - z));
                sum += d.GetValue(i, j, k) / dist;
                weights += 1.0 / dist;
            }
    return sum / weights;
}

struct Case {
    std::string what;
    std::function<std::unique_ptr<VOL_DATA>()> volume;
    std::vector<Sampler> samplers;
    float x, y, z;
    int mode;
    double expected;
    double tolerance;
};

std::unique_ptr<VOL_DATA> RampVolume() {
    return std::make_unique<VOL_DATA>(FilledData(8, 8, 8, Ramp));
}

std::unique_ptr<VOL_DATA> Uniform(int v) {
    auto d = std::make_unique<VOL_DATA>(8, 8, 8);
    d->Init(v);
    return d;
}

// Uniform 7 with one no-value voxel at (3, 3, 3).
std::unique_ptr<VOL_DATA> SevensWithAHole() {
    auto d = Uniform(7);
    d->SetValue(3, 3, 3, 32761);
    return d;
}

// Zeros, with -100, -90, -80, 1, 2, 3, 4 on the seven points around (3, 3, 3).
std::unique_ptr<VOL_DATA> SignedNeighbours() {
    auto d = Uniform(0);
    const int at[7][3] = {{3, 3, 2}, {3, 3, 3}, {3, 3, 4}, {2, 3, 3}, {4, 3, 3}, {3, 2, 3}, {3, 4, 3}};
    const int values[7] = {-100, -90, -80, 1, 2, 3, 4};
    for (int n = 0; n < 7; ++n) d->SetValue(at[n][0], at[n][1], at[n][2], values[n]);
    return d;
}

// A store whose buffer could not be had.
std::unique_ptr<VOL_DATA> WithoutBuffer() {
    auto d = std::make_unique<VOL_DATA>(1, 1, 1);
    const VOL_DATA big(8, 8, 8);
    StdRecordingDialogHandler quiet;
    AllocationLimit limit(1);
    *d = big;
    return d;
}

}  // namespace

TEST(VolSampling, Positions) {
    const std::vector<Sampler> all = {
        InverseDistance, RealInterpolated, Weighted, Median, Nearest, Mean, Eight};
    const std::vector<Sampler> allButNearest = {InverseDistance, Weighted, Median, Mean, Eight};
    const auto ramp = RampVolume();
    const std::vector<Case> cases = {
        {"on a voxel",
         RampVolume,
         {InverseDistance, RealInterpolated, Weighted, Nearest, Eight},
         3,
         4,
         5,
         1,
         At(3, 4, 5),
         0},
        {"on a voxel, 7 points", RampVolume, {Weighted, Nearest}, 3, 4, 5, 0, At(3, 4, 5), 0},
        {"between voxels of a uniform 7", [] { return Uniform(7); }, all, 2.5f, 2.5f, 2.5f, 1, 7, 1e-5},
        {"between voxels of a uniform 7, 7 points",
         [] { return Uniform(7); },
         {Weighted, Median, Nearest, Mean},
         2.5f,
         2.5f,
         2.5f,
         0,
         7,
         1e-12},
        // Lower and centre coordinates are both 0: the neighbours on 0 count twice.
        {"coordinate 0 counted twice",
         RampVolume,
         {InverseDistance, Weighted},
         0.5f,
         0.5f,
         0.5f,
         1,
         InverseDistanceOver(*ramp, 0.5, 0.5, 0.5, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}),
         1e-9},
        // The upper coordinate is limited to 7.
        {"upper coordinate limited",
         RampVolume,
         {InverseDistance, Weighted},
         7.5f,
         7.5f,
         7.5f,
         1,
         InverseDistanceOver(*ramp, 7.5, 7.5, 7.5, {6, 7, 7}, {6, 7, 7}, {6, 7, 7}),
         1e-9},
        {"median of signed values", SignedNeighbours, {Median}, 3.2f, 3.2f, 3.2f, 0, 1, 0},
        {"nearest: the first of coinciding neighbours",
         RampVolume,
         {Nearest},
         0.2f,
         0.2f,
         0.2f,
         0,
         At(0, 0, 0),
         0},
        // x in (-1, 0): the three neighbours on x = -1 before any read stand for 0, the two after
        // the reads on x = 0 stand for the value read last.
        {"mean with x between -1 and 0",
         RampVolume,
         {Mean},
         -0.5f,
         3,
         3,
         0,
         4.0 * Ramp(0, 3, 3) / 7.0,
         1e-12},
        // 27 points, z outermost, then x, then y innermost: on each z, the three stand-ins on x = -1
        // repeat the value read last on x = 0, (0, 3, z). Over z = 2, 3, 3: 2059 + 2 x 2959.
        {"mean with x between -1 and 0, 27 points", RampVolume, {Mean}, -0.5f, 3, 3, 1, 7977.0 / 27.0, 1e-12},
        // Stand-ins are weighed by their own distance: 0 three times (at 1.118, 0.5, 0.5), then 331
        // twice read (at 0.5) and twice standing in (at 1.118 and 0.5).
        {"weighted with x between -1 and 0",
         RampVolume,
         {Weighted},
         -0.5f,
         3,
         3,
         0,
         331.0 * (3 * 2 + 1 / std::sqrt(1.25)) / (5 * 2 + 2 / std::sqrt(1.25)),
         1e-12},
        // Only voxels with x = 0 and z = 7 are read: (0, 4, 7) and (0, 5, 7), at equal distances.
        {"eight neighbours far outside",
         RampVolume,
         {Eight},
         -3,
         4.5f,
         100,
         1,
         (Ramp(0, 4, 7) + Ramp(0, 5, 7)) / 2.0,
         1e-3},
        // The eight-neighbour sampler works in single precision.
        {"a no-value neighbour is left out", SevensWithAHole, allButNearest, 2.5f, 2.5f, 2.5f, 1, 7, 1e-5},
        {"a no-value neighbour is left out, 7 points",
         SevensWithAHole,
         {Weighted, Median, Mean},
         3.4f,
         3,
         3,
         0,
         7,
         1e-12},
        {"nearest keeps a no-value voxel", SevensWithAHole, {Nearest}, 2.9f, 2.9f, 2.9f, 1, 32761, 0},
        {"nothing but no-value voxels", [] { return Uniform(32765); }, allButNearest, 2.5f, 2.5f, 2.5f, 1,
         32761, 0},
        {"inverse distance below 0", RampVolume, {InverseDistance, RealInterpolated}, -0.5f, 1, 1, 1, 0, 0},
        {"inverse distance at the size", RampVolume, {InverseDistance}, 1, 8, 1, 1, 0, 0},
        {"inverse distance at NaN", RampVolume, {InverseDistance}, std::nanf(""), 1, 1, 1, 0, 0},
        {"unknown mode", RampVolume, {Weighted, Median, Nearest, Mean}, 2, 2, 2, 2, 0, 0},
        {"no buffer", WithoutBuffer, {InverseDistance, Weighted, Nearest, Mean, Eight}, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const auto volume = c.volume();
        for (Sampler s : c.samplers) {
            StdRecordingDialogHandler recorder;
            EXPECT_NEAR(Sample(*volume, s, c.x, c.y, c.z, c.mode), c.expected, c.tolerance)
                << c.what << ", " << kSamplerNames[s];
            // Only the eight-neighbour sampler speaks, and only without buffer.
            const bool message = s == Eight && volume->GetIDataAddress() == nullptr;
            EXPECT_EQ(recorder.messages.size(), message ? 1u : 0u) << c.what << ", " << kSamplerNames[s];
            if (message) {
                EXPECT_EQ(recorder.messages[0].text, "Volume non alloué");
                EXPECT_EQ(recorder.messages[0].caption, "Information");
            }
        }
    }
}

TEST(VolSampling, CoincidingNeighboursWeighMoreThanWhenCountedOnce) {
    // The same position read with each neighbour counted once gives another value: the doubled
    // neighbours of coordinate 0 are what the sampler computes.
    const auto ramp = RampVolume();
    const double twice = ramp->GetValue(0.5f, 0.5f, 0.5f);
    const double once = InverseDistanceOver(*ramp, 0.5, 0.5, 0.5, {0, 1}, {0, 1}, {0, 1});
    EXPECT_GT(std::fabs(twice - once), 0.1);
}

TEST(VolSampling, RealInterpolatedDividesByThePrecision) {
    auto d = Uniform(500);
    d->SetPrecision(100.0f);
    EXPECT_DOUBLE_EQ(d->GetValueRealInterpolated(1.5f, 2.5f, 3.5f), 5.0);
}

TEST(VolSampling, InverseDistanceStaysBetweenItsNeighbours) {
    // Over a whole grid of positions, a mean of the 27 neighbours never leaves their range.
    const auto ramp = RampVolume();
    for (float x = 0.0f; x < 8.0f; x += 0.37f)
        for (float y = 0.0f; y < 8.0f; y += 0.41f)
            for (float z = 0.0f; z < 8.0f; z += 0.43f) {
                const int lo =
                    Ramp(std::max(0, int(x) - 1), std::max(0, int(y) - 1), std::max(0, int(z) - 1));
                const int hi = Ramp(std::min(7, int(std::ceil(x))), std::min(7, int(std::ceil(y))),
                                    std::min(7, int(std::ceil(z))));
                const double v = ramp->GetValue(x, y, z);
                ASSERT_GE(v, lo - 1e-9) << x << " " << y << " " << z;
                ASSERT_LE(v, hi + 1e-9) << x << " " << y << " " << z;
            }
}

namespace {

// The eight-neighbour interpolation as it was written first, one floor per axis and corner and the
// divisions one at a time: the reference the per-voxel form must give to the bit.
double EightNeighboursReference(const VOL_DATA& d, float x, float y, float z) {
    const auto coordinate = [](float p, int offset, unsigned int size) {
        double f = std::floor(static_cast<double>(p)) + offset;
        const double last = static_cast<double>(size) - 1.0;
        if (!(f <= last)) f = last;
        if (f <= 0.0) f = 0.0;
        return static_cast<size_t>(f);
    };
    const int16_t* voxels = d.GetIDataAddress();
    float sum = 0.0f;
    float weights = 0.0f;
    int counted = 0;
    for (int dx = 0; dx < 2; ++dx) {
        const size_t i = coordinate(x, dx, d.GetXSize());
        for (int dy = 0; dy < 2; ++dy) {
            const size_t j = coordinate(y, dy, d.GetYSize());
            for (int dz = 0; dz < 2; ++dz) {
                const size_t k = coordinate(z, dz, d.GetZSize());
                const int v = voxels[i + size_t{d.GetXSize()} * (j + size_t{d.GetYSize()} * k)];
                if (v >= VOL_NO_VALUE) continue;
                const float ez = z - static_cast<float>(k);
                const float ey = y - static_cast<float>(j);
                const float ex = x - static_cast<float>(i);
                const float q = ez * ez + ey * ey + ex * ex;
                if (std::fabs(q) < 0.001f) return v;
                sum += static_cast<float>(v) / q;
                weights += 1.0f / q;
                ++counted;
            }
        }
    }
    return counted == 0 ? static_cast<double>(VOL_NO_VALUE) : static_cast<double>(sum / weights);
}

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

TEST(VolSampling, EightNeighboursGiveTheReferenceToTheBit) {
    // Uneven values (negative ones too), no-value voxels, and a volume one voxel thick in z.
    struct Case {
        const char* name;
        unsigned x, y, z;
    };
    const Case cases[] = {{"7 x 5 x 4", 7, 5, 4}, {"6 x 3 x 1", 6, 3, 1}};
    const float special[] = {0.0f,        -0.0f, 0.02f,   -0.02f,   0.5f,       1.0f,
                             2.999f,      3.0f,  3.0001f, 4.5f,     6.97f,      7.0f,
                             -1.0f,       -1.5f, -3.7f,   100.25f,  8388607.0f, 83886085.0f,
                             -8388609.0f, 1e30f, -1e30f,  INFINITY, -INFINITY,  NAN};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOL_DATA d(c.x, c.y, c.z);
        int16_t* v = d.GetIDataAddress();
        for (size_t n = 0; n < d.GetNbOfVoxels(); ++n)
            v[n] = static_cast<int16_t>(static_cast<int>((n * 7919) % 4001) - 1500);
        v[3] = VOL_NO_VALUE;
        v[d.GetNbOfVoxels() - 2] = 32767;
        std::vector<float> positions(std::begin(special), std::end(special));
        // A dense walk across the volume and beyond its border, as a placed row samples it.
        for (int n = -40; n <= 120; ++n) positions.push_back(0.0731f * static_cast<float>(n) - 0.3f);
        for (float x : positions)
            for (size_t m = 0; m < positions.size(); m += 3) {
                const float y = positions[m], z = positions[(m * 7 + 5) % positions.size()];
                const double expected = EightNeighboursReference(d, x, y, z);
                ASSERT_EQ(Bits(d.Value8Neighbors(x, y, z)), Bits(expected)) << x << " " << y << " " << z;
                ASSERT_EQ(Bits(d.GetValue8Neighbors(x, y, z)), Bits(expected));
            }
    }
}
