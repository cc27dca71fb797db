#include <Maths/mth_random.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

long g_clock = 0;
long FixedClock() {
    return g_clock;
}

// Every test starts from the start-of-process generator state with a clock the test sets.
class RandomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = Mth_SetRandomClock(&FixedClock);
        Mth_ResetRandomGenerators();
        g_clock = 12345;
    }
    void TearDown() override {
        Mth_ResetRandomGenerators();
        Mth_SetRandomClock(previous_);
    }
    Mth_RandomClock previous_ = nullptr;
};

// Reference values of the subtractive generator seeded with -12345, computed independently.
const double kUniform12345[5] = {0.8606066600000001, 0.925464728, 0.418061483, 0.289637592,
                                 0.14224656800000002};

TEST_F(RandomTest, InvalidStreamsAreRefusedEverywhere) {
    for (short s : {short(-1), short(5)}) {
        EXPECT_FALSE(Mth_InitRandom1(s));
        EXPECT_FALSE(Mth_InitRandom2(s, 0, 1));
        EXPECT_FALSE(Mth_InitRandom3(s));
        EXPECT_FALSE(Mth_InitNormalRandom(s));
        EXPECT_EQ(Mth_Random1(s), -1.0);
        EXPECT_EQ(Mth_Random2(s), -1);
        EXPECT_EQ(Mth_Random3(s), -1);
        EXPECT_EQ(Mth_NormalRandomGenerator(s), 0.0f);
    }
}

TEST_F(RandomTest, UniformStreamFollowsSubtractiveGeneratorAndReseedRestarts) {
    EXPECT_EQ(Mth_Random1(2), 0.0);  // never seeded: all-zero table
    EXPECT_EQ(Mth_Random1(2), 0.0);

    ASSERT_TRUE(Mth_InitRandom1(0));
    for (double expected : kUniform12345) EXPECT_EQ(Mth_Random1(0), expected);

    // Same hundredth of a second: the same sequence again.
    ASSERT_TRUE(Mth_InitRandom1(0));
    EXPECT_EQ(Mth_Random1(0), kUniform12345[0]);

    // Seeding at midnight (clock 0) does not rebuild the table: the stream goes on.
    g_clock = 0;
    ASSERT_TRUE(Mth_InitRandom1(0));
    EXPECT_EQ(Mth_Random1(0), kUniform12345[1]);
}

TEST_F(RandomTest, UniformStreamsShareOneIndexPair) {
    ASSERT_TRUE(Mth_InitRandom1(0));
    g_clock = 777;
    ASSERT_TRUE(Mth_InitRandom1(1));
    // The first draw on stream 1 builds its table and resets the shared pair; afterwards each draw
    // on either stream moves the pair for both.
    const double expected[6] = {0.8606066600000001, 0.39774179600000004, 0.925464728,
                                0.400713211,        0.289637592,         0.2198594};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Mth_Random1(0), expected[2 * k]);
        EXPECT_EQ(Mth_Random1(1), expected[2 * k + 1]);
    }
    // Stream 0 alone would have given 0.418061483 as its third value.
    EXPECT_NE(expected[4], kUniform12345[2]);
}

TEST_F(RandomTest, IntegerStreamRoundsDownAndCoversItsRange) {
    ASSERT_TRUE(Mth_InitRandom2(0, -5, 5));
    std::map<int, int> counts;
    const int draws = 110000;
    for (int i = 0; i < draws; ++i) ++counts[Mth_Random2(0)];
    ASSERT_EQ(counts.size(), 11u);
    EXPECT_EQ(counts.begin()->first, -5);
    EXPECT_EQ(counts.rbegin()->first, 5);
    // Rounding down gives every value its share (truncation toward zero gave 0 twice as much).
    for (const auto& [value, count] : counts) EXPECT_NEAR(count, draws / 11, 600) << "value " << value;

    ASSERT_TRUE(Mth_InitRandom2(1, 0, 1));
    for (int i = 0; i < 1000; ++i) {
        const int v = Mth_Random2(1);
        EXPECT_TRUE(v == 0 || v == 1) << v;
    }

    // The top of the short range must not wrap around.
    ASSERT_TRUE(Mth_InitRandom2(2, 32760, 32767));
    for (int i = 0; i < 1000; ++i) {
        const int v = Mth_Random2(2);
        EXPECT_GE(v, 32760);
        EXPECT_LE(v, 32767);
    }
}

TEST_F(RandomTest, IntegerStreamSharesTheUniformValues) {
    // Same seed, same table and pair rules as the uniform stream: low + r (high + 1 - low), rounded down.
    ASSERT_TRUE(Mth_InitRandom2(3, 0, 99));
    for (double r : kUniform12345) EXPECT_EQ(Mth_Random2(3), static_cast<int>(std::floor(r * 100)));
}

TEST_F(RandomTest, BitStreamIsTheEighteenBitShiftRegister) {
    ASSERT_TRUE(Mth_InitRandom3(4));
    const short expected[20] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1};
    for (short b : expected) EXPECT_EQ(Mth_Random3(4), b);
}

TEST_F(RandomTest, NormalDeviatesComeInPolarPairs) {
    ASSERT_TRUE(Mth_InitNormalRandom(1));
    // Replay the uniform draws to rebuild the first accepted pair.
    float u1 = 0, u2 = 0, rsq = 0;
    do {
        u1 = 2.0f * static_cast<float>(Mth_Random1(1)) - 1.0f;
        u2 = 2.0f * static_cast<float>(Mth_Random1(1)) - 1.0f;
        rsq = u1 * u1 + u2 * u2;
    } while (rsq <= 0.0f || rsq >= 1.0f);
    const float fac = std::sqrt(-2.0f * std::log(rsq) / rsq);

    ASSERT_TRUE(Mth_InitNormalRandom(1));
    EXPECT_EQ(Mth_NormalRandomGenerator(1), u2 * fac);
    EXPECT_EQ(Mth_NormalRandomGenerator(3), u1 * fac);  // the kept deviate, whatever the stream

    double sum = 0, squares = 0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        const double z = Mth_NormalRandomGenerator(1);
        sum += z;
        squares += z * z;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(squares / n, 1.0, 0.03);
}

TEST_F(RandomTest, NormalDeviateOfAnUnseededStreamDoesNotHang) {
    EXPECT_EQ(Mth_NormalRandomGenerator(2), 0.0f);
}

TEST_F(RandomTest, CombinedGeneratorSequenceAndBounds) {
    long seed = -1;
    const float expected[5] = {0x1.243ae4p-2f, 0x1.037054p-2f, 0x1.7ed8dcp-4f, 0x1.378ce8p-1f,
                               0x1.ce8d1ap-1f};
    for (float e : expected) EXPECT_EQ(Mth_RandomGenerator(&seed), e);
    EXPECT_EQ(seed, 1776642162);

    float lowest = 1.0f, highest = 0.0f;
    for (int i = 0; i < 200000; ++i) {
        const float r = Mth_RandomGenerator(&seed);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    EXPECT_GT(lowest, 0.0f);
    EXPECT_LE(highest, 0.99999988f);

    // Seeds beyond 32 bits are reduced, never read outside the shuffle table.
    for (long big : {-9000000000000L, 9000000000000L, -2147483648L}) {
        long s = big;
        for (int i = 0; i < 100; ++i) {
            const float r = Mth_RandomGenerator(&s);
            ASSERT_GT(r, 0.0f);
            ASSERT_LE(r, 0.99999988f);
        }
    }
}

TEST_F(RandomTest, DistinctIndexDrawRepeatsFromRunToRun) {
    short out[5] = {-7, -7, -7, -7, -7};
    EXPECT_FALSE(Mth_Random_SelectAleat(4, 3, out));
    EXPECT_EQ(out[0], -7);  // untouched
    EXPECT_TRUE(Mth_Random_SelectAleat(0, 5, out));
    EXPECT_EQ(out[0], -7);

    // The index draw starts from the fixed seed -10: the same selections in every run.
    ASSERT_TRUE(Mth_Random_SelectAleat(3, 10, out));
    EXPECT_EQ(std::vector<short>(out, out + 3), (std::vector<short>{0, 3, 9}));
    ASSERT_TRUE(Mth_Random_SelectAleat(5, 100, out));
    EXPECT_EQ(std::vector<short>(out, out + 5), (std::vector<short>{40, 46, 21, 89, 92}));

    for (int trial = 0; trial < 50; ++trial) {
        ASSERT_TRUE(Mth_Random_SelectAleat(3, 3, out));
        std::vector<short> sorted(out, out + 3);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<short>{0, 1, 2}));
    }
}

}  // namespace
