/*
 * Checks the generation of correlated Gaussian samples and the pseudo-inverse that also hands back
 * its factors. The sampling tests rest on repeatability: the fixture swaps in a constant clock and
 * resets the generators, so a test can draw the deviates itself first and then predict each sample
 * exactly. Samples are the columns of the result and vector components its rows. The recorder held
 * by the fixture captures dialog messages, which lets a test tell a silent refusal from a reported
 * one. Results are reused between calls on purpose, to see whether a failing call clears what was
 * there.
 */
#include <Maths/mth_matrix.h>
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "matrix_test_util.h"

namespace {

using mth_test::MatrixOf;

// A clock that never advances makes generators initialised at different moments of a test start
// alike, which the replay below depends on.
long FixedClock() {
    return 4321;
}

// The deviates WhiteNoiseGenerator will use, replayed from the same start.
std::vector<double> ReplayDeviates(int count) {
    // The reset before drawing discards any sequence in progress, and the one after it puts the
    // generators back as SetUp left them. Without the second, the call under test could carry on
    // after the deviates consumed here instead of repeating them.
    Mth_ResetRandomGenerators();
    Mth_InitNormalRandom(1);
    std::vector<double> z(count);
    for (double& v : z) v = Mth_NormalRandomGenerator(1);
    Mth_ResetRandomGenerators();
    return z;
}

class NoiseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The former clock is kept so that TearDown can hand it back; the clock is global state
        // and would otherwise leak into later tests.
        previous_ = Mth_SetRandomClock(&FixedClock);
        Mth_ResetRandomGenerators();
    }
    void TearDown() override {
        // Resetting here as well keeps state started under the fixed clock from surviving into a
        // test that runs with the restored one.
        Mth_ResetRandomGenerators();
        Mth_SetRandomClock(previous_);
    }
    Mth_RandomClock previous_ = nullptr;
    // GoogleTest builds a new fixture object for each test, so the list of messages starts empty
    // every time.
    StdRecordingDialogHandler recorder;
};

TEST_F(NoiseTest, ScalarNoiseIsMeanPlusDeviationTimesDeviate) {
    const std::vector<double> z = ReplayDeviates(5);
    const MTH_MATRIX mean = MatrixOf({{1}});
    const MTH_MATRIX cov = MatrixOf({{4}});
    MTH_MATRIX result;
    ASSERT_TRUE(mean.WhiteNoiseGenerator(cov, 5, result));
    ASSERT_EQ(result.GetNbRows(), 1);
    ASSERT_EQ(result.GetNbCols(), 5);
    // The covariance is a variance: 4 gives a deviation of 2, so sample s must be 1 + 2 z[s].
    for (int s = 0; s < 5; ++s) EXPECT_NEAR(result.Get(0, s), 1 + 2 * z[s], 1e-12);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(NoiseTest, VectorsAreColouredByTheSymmetricSquareRoot) {
    // sqrt of a 2 x 2 SPD matrix A: (A + sqrt(det) I) / sqrt(trace + 2 sqrt(det)).
    const double a = 4, b = 1.2, d = 1;
    // With these numbers det = 4 - 1.44 = 2.56, sd = 1.6 and k = sqrt(8.2), about 2.864. The root
    // is then about (1.956, 0.419; 0.419, 0.908), and its first row squared and summed gives back
    // 4.
    const double sd = std::sqrt(a * d - b * b), k = std::sqrt(a + d + 2 * sd);
    const double m[2][2] = {{(a + sd) / k, b / k}, {b / k, (d + sd) / k}};
    const int count = 4;
    const std::vector<double> z = ReplayDeviates(2 * count);
    const MTH_MATRIX mean = MatrixOf({{1}, {-2}});
    const MTH_MATRIX cov = MatrixOf({{a, b}, {b, d}});
    MTH_MATRIX result;
    ASSERT_TRUE(mean.WhiteNoiseGenerator(cov, count, result));
    for (int s = 0; s < count; ++s) {
        // Deviates are consumed sample by sample, so sample s owns z[2s] and z[2s + 1]. A
        // triangular Cholesky factor would give the same covariance but fail here, because it has
        // a zero where the symmetric root has b / k.
        EXPECT_NEAR(result.Get(0, s), 1 + m[0][0] * z[2 * s] + m[0][1] * z[2 * s + 1], 1e-12);
        EXPECT_NEAR(result.Get(1, s), -2 + m[1][0] * z[2 * s] + m[1][1] * z[2 * s + 1], 1e-12);
    }

    // Many draws reproduce the covariance, in float storage as well.
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        const MTH_MATRIX meanT = MatrixOf({{0}, {0}, {5}}, type);
        const MTH_MATRIX covT = MatrixOf({{2, 0.5, 0}, {0.5, 1, -0.3}, {0, -0.3, 0.5}}, type);
        const int n = 40000;
        ASSERT_TRUE(meanT.WhiteNoiseGenerator(covT, n, result));
        EXPECT_EQ(result.GetType(), type);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double si = 0, sj = 0, sij = 0;
                for (int s = 0; s < n; ++s) {
                    si += result.Get(i, s);
                    sj += result.Get(j, s);
                    sij += result.Get(i, s) * result.Get(j, s);
                }
                // This is E[xy] - E[x]E[y]. The means must be removed because component 2 is
                // centred on 5: its raw second moment is near 25.5, its variance 0.5. The standard
                // error of the largest variance, 2, is about 0.014 at this n, well inside the
                // tolerance.
                EXPECT_NEAR(sij / n - si / n * sj / n, covT.Get(i, j), 0.05) << i << "," << j;
            }
    }
}

TEST_F(NoiseTest, SingularCovarianceIsAccepted) {
    const MTH_MATRIX mean = MatrixOf({{0}, {0}});
    const MTH_MATRIX cov = MatrixOf({{1, 1}, {1, 1}});  // a zero eigenvalue: both components equal
    MTH_MATRIX result;
    ASSERT_TRUE(mean.WhiteNoiseGenerator(cov, 10, result));
    // The root of this matrix is the matrix divided by sqrt(2). Its two rows are equal, so both
    // components receive the same combination of deviates.
    for (int s = 0; s < 10; ++s) EXPECT_NEAR(result.Get(0, s), result.Get(1, s), 1e-12);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(NoiseTest, CountsAndFailures) {
    const MTH_MATRIX mean = MatrixOf({{1}, {2}});
    MTH_MATRIX result;
    // A count of zero is a success with an allocated 2 x 0 result, whereas a negative count fails,
    // releases the result and shows no message.
    ASSERT_TRUE(mean.WhiteNoiseGenerator(MatrixOf({{1, 0}, {0, 1}}), 0, result));
    EXPECT_EQ(result.GetNbRows(), 2);
    EXPECT_EQ(result.GetNbCols(), 0);
    EXPECT_FALSE(mean.WhiteNoiseGenerator(MatrixOf({{1, 0}, {0, 1}}), -1, result));
    EXPECT_FALSE(result.IsAllocated());
    EXPECT_TRUE(recorder.messages.empty());

    // Symmetry is tested exactly: an off-diagonal pair that differs by one unit in the last place
    // is already refused.
    const double oneUlpAbove = std::nextafter(0.3, 1.0);
    struct Case {
        MTH_MATRIX mean, cov;
        const char* message;  // nullptr: refused without a message
    };
    // The matrix (1, 2; 2, 1) is symmetric with eigenvalues 3 and -1, so it gets past the symmetry
    // check and fails on the sign. NaN differs even from itself, which is why that case is
    // reported as a lack of symmetry.
    const Case cases[] = {
        {MatrixOf({{1, 1}, {2, 2}}), MatrixOf({{1, 0}, {0, 1}}), "this n'est pas un vecteur moyen!"},
        {MatrixOf({{1}, {2}}), MatrixOf({{1, 0, 0}, {0, 1, 0}}), "this n'est pas un vecteur moyen!"},
        {MatrixOf({{1}, {2}, {3}}), MatrixOf({{1, 0}, {0, 1}}), "this n'est pas un vecteur moyen!"},
        {MatrixOf({{1}, {2}}), MatrixOf({{1, 0.3}, {oneUlpAbove, 1}}), "Covariance non symétrique!"},
        {MatrixOf({{1}, {2}}), MatrixOf({{1, 2}, {2, 1}}), "Covariance non définie positive!"},
        {MatrixOf({{1}, {2}}), MatrixOf({{1, NAN}, {NAN, 1}}), "Covariance non symétrique!"},
        {MatrixOf({{1}, {2}}, MTH_TYPE_FLOAT), MatrixOf({{1, 0}, {0, 1}}), nullptr},
        {MatrixOf({{1}, {2}}), MTH_MATRIX(), nullptr},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        // Filling the result beforehand makes the check below meaningful: it must have been
        // released by the failing call.
        result = MatrixOf({{9}});
        EXPECT_FALSE(c.mean.WhiteNoiseGenerator(c.cov, 3, result));
        EXPECT_FALSE(result.IsAllocated());
        if (c.message) {
            ASSERT_EQ(recorder.messages.size(), 1u) << c.message;
            EXPECT_EQ(recorder.messages[0].text, c.message);
            EXPECT_EQ(recorder.messages[0].caption, "Information");
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

TEST_F(NoiseTest, PseudoInverseWithFactors) {
    MTH_MATRIX u, w, v;
    // The value -1 is no valid count, so reading 0 afterwards proves that the call wrote it.
    int discarded = -1;

    const MTH_MATRIX a = MatrixOf({{4, 7}, {2, 6}});  // inverse (0.6, -0.7; -0.2, 0.4)
    const MTH_MATRIX inv = a.PseudoInverse(u, w, v, discarded);
    EXPECT_EQ(inv.GetStatusError(), MTH_STATUS_OK);
    EXPECT_EQ(discarded, 0);
    const double expected[2][2] = {{0.6, -0.7}, {-0.2, 0.4}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(inv.Get(i, j), expected[i][j], 1e-12);
    const MTH_MATRIX back = u * w * v.Transpose();  // the factors stay with the caller
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(back.Get(i, j), a.Get(i, j), 1e-12);

    // Rank one: A = x x^T with x = (1, 2), so A+ = A / 25.
    const MTH_MATRIX s = MatrixOf({{1, 2}, {2, 4}});
    // The squared length of x is 5, so A has singular values 5 and 0. The zero one is dropped and
    // counted, and the status is not OK although the returned inverse is usable.
    const MTH_MATRIX sp = s.PseudoInverse(u, w, v, discarded);
    EXPECT_EQ(sp.GetStatusError(), MTH_STATUS_SINGULAR_DROPPED);
    EXPECT_EQ(discarded, 1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(sp.Get(i, j), s.Get(i, j) / 25, 1e-12);

    // Rectangular: A A+ A = A.
    const MTH_MATRIX r = MatrixOf({{1, 2}, {3, 4}, {5, 7}});
    const MTH_MATRIX rp = r.PseudoInverse(u, w, v, discarded);
    ASSERT_EQ(rp.GetNbRows(), 2);
    ASSERT_EQ(rp.GetNbCols(), 3);
    const MTH_MATRIX rr = r * rp * r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(rr.Get(i, j), r.Get(i, j), 1e-12);

    const MTH_MATRIX empty;
    // The three factors still hold the previous decomposition when they are passed in, so the
    // checks show that a failing call releases them.
    const MTH_MATRIX none = empty.PseudoInverse(u, w, v, discarded);
    EXPECT_EQ(none.GetStatusError(), MTH_STATUS_NOT_INVERTIBLE);
    EXPECT_FALSE(none.IsAllocated());
    EXPECT_FALSE(u.IsAllocated());
    EXPECT_FALSE(w.IsAllocated());
    EXPECT_FALSE(v.IsAllocated());
    EXPECT_EQ(discarded, 0);
}

}  // namespace
