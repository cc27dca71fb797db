// Markov random-field segmentation: the prior, the scores, the two runs, and the prostate
// session's way of calling it.
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_markov_segmentation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "voxelmill_test_util.h"

namespace {

// Checks the Markov segmentation, which labels voxels +1 for object and -1 for background. A test
// hands over an input and an output volume, starting labels and grey-level modes stored as triples
// with the mean second and the deviation third. SetTools chooses the run before Apply, 1001 for
// the deterministic ICM and 1000 for the seeded Gibbs sampler, and the labels are then read from
// the output volume. IcmTranscription computes the ICM result a second time from plain formulas,
// so a change to the scores, the borders or the stopping rule has to be made in both places.
std::vector<short> Labels(size_t n, short v) {
    return std::vector<short>(n, v);
}

TEST(Markov, SumVAndBeta) {
    auto in = MakeVolume(6, 6, 6, [](int, int, int) { return 100; });
    auto out = MakeVolume(6, 6, 6);
    auto labels = Labels(216, 1);
    double modes[6] = {0.5, 40, 10, 0.5, 145, 10};
    VPG_MARKOV_SEGMENTATION m(in.get(), out.get(), labels.data(), modes, 2);
    // A full block of 27 equal labels gives 28 x (27 / 27) = 28. At the corner the block shrinks
    // to 8 voxels, and 8 / 8 gives the same 28.
    EXPECT_EQ(m.SumV(3, 3, 3), 28);
    EXPECT_EQ(m.SumV(0, 0, 0), 28);
    // SumV reads the labels from the output volume. One differing voxel makes the sum 25, and the
    // integer division 25 / 27 drops the prior to 0.
    out->data->SetValue(2, 2, 2, -1);
    EXPECT_EQ(m.SumV(3, 3, 3), 0);
    EXPECT_EQ(m.SumV(4, 4, 4), 28);  // (2, 2, 2) lies outside that block
    std::vector<short> down = Labels(216, -1);
    m.SetInitialLabel(down.data());
    EXPECT_EQ(m.SumV(3, 3, 3), -28);
    // For slice 0 the formula falls just below zero and is cut off at 0; for slice 3 of 6 it gives
    // about 0.11.
    EXPECT_EQ(m.Beta(0), 0.0);
    EXPECT_GT(m.Beta(3), 0.0);
    // With beta 0 the background score holds no prior.
    EXPECT_DOUBLE_EQ(m.SumNG(3, 3, 0, -1), std::exp(-0.15 * 36.0) / 10);
}

TEST(Markov, ObjectModeFromTheCentralMean) {
    struct Case {
        const char* name;
        int centre;
        double modes[9];
        double objectMean;
    };
    // Distances are squared and measured in deviations. For 150 the first row gives 121, 0.25 and
    // 20.25, so 145 wins; in the second, 140 and 160 both give 1 and the later one is taken.
    const Case cases[] = {
        {"nearest of three", 150, {0.3, 40, 10, 0.4, 145, 10, 0.3, 195, 10}, 145},
        {"tie: the later", 150, {0.3, 40, 10, 0.4, 140, 10, 0.3, 160, 10}, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(9, 9, 9, [&](int, int, int) { return c.centre; });
        auto out = MakeVolume(9, 9, 9);
        auto labels = Labels(729, 1);
        VPG_MARKOV_SEGMENTATION m(in.get(), out.get(), labels.data(), const_cast<double*>(c.modes), 3);
        EXPECT_DOUBLE_EQ(m.GetCentralMean(), 150.0);
        EXPECT_EQ(m.GetObjectMean(), c.objectMean);
    }
}

TEST(Markov, StableLabelsAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(8, 8, 8, [](int, int, int) { return 145; });
    auto out = MakeVolume(8, 8, 8);
    auto labels = Labels(512, 1);
    double modes[6] = {0.5, 40, 10, 0.5, 145, 10};
    // The volume equals the object mean and the labels start at +1, so the first sweep changes
    // nothing and the run ends after one.
    VPG_MARKOV_SEGMENTATION m(in.get(), out.get(), labels.data(), modes, 2);
    m.SetTools(1001);
    ASSERT_TRUE(m.Apply());
    EXPECT_EQ(m.GetNbrOfIterations(), 1);
    EXPECT_EQ(Voxels(*out), std::vector<int>(512, 1));
    // The seed fixes the draws of the Gibbs run, which lets its outcome be compared exactly.
    m.SetRandomSeed(17);
    m.SetTools(1000);
    ASSERT_TRUE(m.Apply());
    EXPECT_EQ(m.GetNbrOfIterations(), 1);
    EXPECT_EQ(Voxels(*out), std::vector<int>(512, 1));
    m.SetTools(1002);
    EXPECT_FALSE(m.Apply());
    // Covers the two completed runs and the refused code 1002: none may leave a wait bar open.
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);

    // A deviation of 0, missing labels, an output of other sizes: false and nothing written.
    auto untouched = MakeVolume(8, 8, 8, [](int, int, int) { return 5; });
    // The scores divide by the deviation, so a mode with 0 has to be refused before anything is
    // written.
    double zero[6] = {0.5, 40, 0, 0.5, 145, 10};
    VPG_MARKOV_SEGMENTATION a(in.get(), untouched.get(), labels.data(), zero, 2);
    VPG_MARKOV_SEGMENTATION b(in.get(), untouched.get(), nullptr, modes, 2);
    auto small = MakeVolume(8, 8, 7);
    VPG_MARKOV_SEGMENTATION c(in.get(), small.get(), labels.data(), modes, 2);
    for (auto* s : {&a, &b, &c}) {
        s->SetTools(1001);
        EXPECT_FALSE(s->Apply());
    }
    EXPECT_EQ(Voxels(*untouched), std::vector<int>(512, 5));
    VPG_MARKOV_SEGMENTATION empty;
    empty.SetTools(1000);
    EXPECT_FALSE(empty.Apply());
}

TEST(Markov, SeededGibbsRepeats) {
    auto in = MakeVolume(10, 10, 10, [](int, int, int) { return 100; });
    std::mt19937 gen(9);
    std::vector<short> labels(1000);
    // The generator has a fixed seed and both runs start from this same vector, so they can differ
    // through the sampler alone.
    for (short& l : labels) l = gen() % 2 ? 1 : -1;
    double modes[6] = {0.5, 40, 10, 0.5, 145, 10};
    std::vector<int> runs[2];
    int sweeps[2];
    for (int r = 0; r < 2; ++r) {
        // A new output for each run, so the second cannot start from the result of the first.
        auto out = MakeVolume(10, 10, 10);
        VPG_MARKOV_SEGMENTATION m(in.get(), out.get(), labels.data(), modes, 2);
        m.SetRandomSeed(1234);
        m.SetTools(1000);
        ASSERT_TRUE(m.Apply());
        runs[r] = Voxels(*out);
        sweeps[r] = m.GetNbrOfIterations();
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(sweeps[0], sweeps[1]);
    EXPECT_LE(sweeps[0], VPG_MARKOV_SEGMENTATION::MaxSweeps);
}

// A plain transcription of the scores and the ICM run.
std::vector<int> IcmTranscription(const VOL_STRUCT& in, std::vector<int> L, const double* modes, int n,
                                  int* sweeps) {
    // L arrives by value and serves as the working copy that each sweep replaces; the caller's
    // labels stay as they are.
    const int X = in.data->GetXSize(), Y = in.data->GetYSize(), Z = in.data->GetZSize();
    // Clips the neighbourhood to the volume: c - 1 .. c + 1 inside, 0 .. 1 at the first position,
    // S - 2 .. S - 1 at the last. Needs S of at least 2.
    auto range = [](int c, int S, int& lo, int& hi) {
        lo = c == 0 ? 0 : c == S - 1 ? S - 2 : c - 1;
        hi = c == 0 ? 1 : c == S - 1 ? S - 1 : c + 1;
    };
    auto d = [](double v, double m, double s) { return ((v - m) / s) * ((v - m) / s); };
    // The first triple is the background mode, and mL and sL come from the last one. The leading
    // value of a triple is not used in this function.
    const double m0 = modes[1], s0 = modes[2], mL = modes[3 * (n - 1) + 1], sL = modes[3 * (n - 1) + 2];
    double centre = 0;
    // Sums a 5 x 5 x 5 block; the factor 0.008 below is 1 / 125. Each axis needs at least 5
    // voxels.
    for (int k = -2; k <= 2; ++k)
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) centre += in.data->GetValue(X / 2 + i, Y / 2 + j, Z / 2 + k);
    centre *= 0.008;
    double mO = 0, sO = 0, best = 1e300;
    // The comparison with <= lets the later of two equally near modes win.
    for (int j = 0; j < n; ++j)
        if (d(centre, modes[3 * j + 1], modes[3 * j + 2]) <= best) {
            best = d(centre, modes[3 * j + 1], modes[3 * j + 2]);
            mO = modes[3 * j + 1];
            sO = modes[3 * j + 2];
        }
    auto at = [&](int x, int y, int z) { return (z * Y + y) * X + x; };
    *sweeps = 0;
    for (;;) {
        ++*sweeps;
        // The prior is computed for the whole volume before a label changes, because the object
        // score below also reads it at the neighbours.
        std::vector<int> V(L.size());
        for (int z = 0; z < Z; ++z)
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x) {
                    int xl, xh, yl, yh, zl, zh, s = 0;
                    range(x, X, xl, xh), range(y, Y, yl, yh), range(z, Z, zl, zh);
                    for (int k = zl; k <= zh; ++k)
                        for (int j = yl; j <= yh; ++j)
                            for (int i = xl; i <= xh; ++i) s += L[at(i, j, k)];
                    // The inner brackets matter: integer division yields 1 or -1 for a unanimous
                    // block and otherwise 0, so V is 28, -28 or 0. Written as 28 * s / n, a sum of
                    // 25 out of 27 would give 25.
                    V[at(x, y, z)] = 28 * (s / ((xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1)));
                }
        // New labels go to a separate vector so that a sweep sees the previous labels throughout;
        // updating in place would make the count of changes wrong and tie the sweep to the
        // visiting order.
        std::vector<int> next(L.size());
        int changed = 0;
        for (int z = 0; z < Z; ++z) {
            // The weight of the prior fades towards both ends in z and approaches 0.2 in the
            // middle: for 32 slices, slice 16 gets practically 0.2. The second term is centred on
            // Z + 1, so the last slice keeps some weight.
            double beta = 0.2 * (1 - std::exp(-0.5 * (z / 2.0) * (z / 2.0)) -
                                 std::exp(-0.5 * ((z - Z - 1) / 2.0) * ((z - Z - 1) / 2.0)));
            if (beta < 0) beta = 0;
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x) {
                    const double v = in.data->GetValue(x, y, z);
                    // Integer division sets the limits: in a 32-voxel cube the region is z from 17
                    // and y up to 21.
                    const bool R = z > Z / 2 && y <= 2 * Y / 3;
                    const int Vc = V[at(x, y, z)];
                    // Inside the region a voxel nearer to the last mode is scored as background
                    // with that mode, and the factor 0.03 lets the score fall off more slowly than
                    // 0.15 does.
                    const double minus = R && d(v, m0, s0) > d(v, mL, sL)
                                             ? std::exp(-beta * Vc - 0.03 * d(v, mL, sL)) / sL
                                             : std::exp(-beta * Vc - 0.15 * d(v, m0, s0)) / s0;
                    int xl, xh, yl, yh, zl, zh;
                    range(x, X, xl, xh), range(y, Y, yl, yh), range(z, Z, zl, zh);
                    // Unlike the background score, the object score is a mean over the
                    // neighbourhood. Each neighbour brings its own grey value and prior, and the
                    // region test uses the neighbour's position.
                    double plus = 0;
                    for (int k = zl; k <= zh; ++k)
                        for (int j = yl; j <= yh; ++j)
                            for (int i = xl; i <= xh; ++i) {
                                const double u = in.data->GetValue(i, j, k);
                                const int Vn = V[at(i, j, k)];
                                const double dO = d(u, mO, sO), dL = d(u, mL, sL);
                                plus += (k > Z / 2 && j <= 2 * Y / 3) || dO <= dL
                                            ? std::exp(beta * Vn - 0.15 * dO) / sO
                                            : std::exp(beta * Vn - 0.03 * dL) / sL;
                            }
                    plus /= (xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1);
                    // An exact tie at 0.5 goes to the background.
                    next[at(x, y, z)] = plus / (plus + minus) > 0.5 ? 1 : -1;
                    changed += next[at(x, y, z)] != L[at(x, y, z)];
                }
        }
        L = next;
        // Tested after L has been replaced, so the labels of the last sweep are returned. For
        // 32768 voxels the limit is 229.376, so 229 changes end the run and 230 do not; 200 sweeps
        // end it in any case.
        if (changed <= 0.007 * L.size() || *sweeps == 200) return L;
    }
}

TEST(Markov, IcmEqualsATranscription) {
    std::mt19937 gen(21);
    std::normal_distribution<double> noise(0, 12);
    // A bright core, a shell of 90 and a background of 40, flattened in z. The central 5 x 5 x 5
    // block lies wholly in the core, so its mean picks the mode at 150.
    auto in = MakeVolume(32, 32, 32, [&](int x, int y, int z) {
        const double r = std::hypot(x - 15.5, y - 14.0, (z - 16.0) * 1.3);
        return int((r < 10 ? 150 : r < 13 ? 90 : 40) + noise(gen));
    });
    std::vector<short> labels(32768);
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = in->data->GetIDataAddress()[i] > 100 ? 1 : -1;
    double modes[9] = {0.5, 40, 12, 0.2, 90, 12, 0.3, 150, 12};
    auto out = MakeVolume(32, 32, 32);
    VPG_MARKOV_SEGMENTATION m(in.get(), out.get(), labels.data(), modes, 3);
    m.SetTools(1001);
    ASSERT_TRUE(m.Apply());
    int sweeps = 0;
    const std::vector<int> expected =
        IcmTranscription(*in, std::vector<int>(labels.begin(), labels.end()), modes, 3, &sweeps);
    EXPECT_EQ(m.GetNbrOfIterations(), sweeps);
    EXPECT_EQ(Voxels(*out), expected);
}

// The prostate session: modes from the smoothed histogram, a copy of the input as output, code 1001,
// the +1 voxels as its object.
TEST(Markov, ProstateSessionContract) {
    std::mt19937 gen(4);
    std::normal_distribution<double> noise(0, 6);
    auto in = MakeVolume(24, 24, 12, [&](int x, int y, int) {
        return int((std::hypot(x - 12, y - 12) < 6 ? 150 : 60) + noise(gen));
    });
    VPG_HISTOGRAM_PROCESSING h(in.get());
    // Smoothing has to come before NbOfModes, which is meant to search the smoothed histogram.
    ASSERT_TRUE(h.ApplySlidingWindow(5));
    int count = 0;
    std::unique_ptr<float[]> found = h.NbOfModes(10, &count);
    ASSERT_GE(count, 1);
    // Widens the float triples to the double array the segmentation takes, three values for each
    // mode found.
    std::vector<double> modes(found.get(), found.get() + 3 * count);
    std::vector<short> labels(in->data->GetNbOfVoxels());
    // 105 lies midway between 60 and 150, 7.5 noise deviations from each, so the starting labels
    // already follow the cylinder.
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = in->data->GetIDataAddress()[i] > 105 ? 1 : -1;
    VOL_STRUCT out(in.get());
    VPG_MARKOV_SEGMENTATION m(in.get(), &out, labels.data(), modes.data(), count);
    m.SetTools(1001);
    ASSERT_TRUE(m.Apply());
    // The output began as a copy of the grey values, so a voxel the run failed to write would show
    // up here.
    for (int v : Voxels(out)) ASSERT_TRUE(v == 1 || v == -1);
    EXPECT_EQ(out.data->GetValue(12, 12, 6), 1);
    EXPECT_EQ(out.data->GetValue(1, 1, 6), -1);
}

}  // namespace
