/*
 * Produces uniform, integer, bit and normal random numbers, plus draws without repetition, from
 * one process-wide state. The init functions store a clock-based seed per stream, and the
 * subtractive streams build their tables from it at the next draw, so a stream must be initialised
 * before it is used. The normal generator draws from the same streams as Mth_Random1. The combined
 * generator keeps part of its state in the caller's seed and the rest in the shared state, which
 * the selection function also advances.
 */
#include <Maths/mth_random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// Modulus of the subtractive generator: table entries stay in 0 to kMbig - 1, and kFac, its
// inverse, scales them to below 1.
constexpr int32_t kMbig = 1000000000;
constexpr int32_t kMseed = 161803398;
constexpr double kFac = 1.0e-9;
// Cap on a draw, still below 1 after conversion to float. Without it a draw could round to 1 and a
// scaled integer could land one past its range.
constexpr double kLargestUniform = 0.99999988;

// Combined generator (two multiplicative generators, Schrage's factorisation).
constexpr int64_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;
constexpr int64_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;
constexpr int kTableSize = 32;
constexpr int64_t kTableDivisor = 1 + (kM1 - 2) / kTableSize;  // 67108862
constexpr double kScale = 4.656613057391769e-10;               // 1 / m1
constexpr double kLargestCombined = 0.99999988;

// A stream that returns the same value forever (never seeded) would make the polar method loop
// without end; a seeded stream needs more than this many tries with a probability below 1e-600.
constexpr int kMaxPolarTries = 1000;

struct SubtractiveStream {
    // A negative seed asks the next draw to rebuild the table, which then sets it to 1. Slots 1 to
    // 55 of the table are used, slot 0 is not.
    int32_t seed = 0;
    int32_t table[56] = {};
};

struct IndexPair {
    int16_t first = 0;
    int16_t second = 0;
};

// Every piece of generator state of the process, in one place.
struct RandomState {
    SubtractiveStream uniform[MTH_RANDOM_STREAMS];
    IndexPair uniformPair;

    SubtractiveStream integer[MTH_RANDOM_STREAMS];
    int16_t integerLow[MTH_RANDOM_STREAMS] = {};
    // high + 1 is kept wide: high = 32767 must not wrap to -32768.
    int32_t integerHighPlusOne[MTH_RANDOM_STREAMS] = {};
    IndexPair integerPair;

    uint32_t bitRegister[MTH_RANDOM_STREAMS] = {};

    // The polar method yields two deviates at a time; the second waits here for the next call,
    // whichever stream that call names.
    float keptDeviate = 0.0f;
    bool deviateWaiting = false;

    int64_t combinedSecond = 123456789;
    int64_t combinedLast = 0;
    int64_t combinedTable[kTableSize] = {};

    // Negative, so that the first selection initialises the combined generator.
    long selectSeed = -10;

    Mth_RandomClock clock = nullptr;
};

RandomState& State() {
    // Constructed on first use, so it is ready even when called from another file's static
    // initialiser.
    static RandomState state;
    return state;
}

bool ValidStream(short stream) {
    return stream >= 0 && stream < MTH_RANDOM_STREAMS;
}

long ClockValue() {
    const Mth_RandomClock clock = State().clock;
    return clock ? clock() : Mth_RandomClockValue();
}

// Knuth's subtractive generator; the index pair is shared by the streams of one kind.
double SubtractiveDraw(SubtractiveStream& s, IndexPair& pair) {
    if (s.seed < 0) {
        // The absolute value is taken in 64 bits, where even the smallest int32_t has one. % keeps
        // the sign of its left side, hence the correction after it.
        int32_t mj = static_cast<int32_t>((kMseed - std::llabs(static_cast<long long>(s.seed))) % kMbig);
        if (mj < 0) mj += kMbig;
        s.table[55] = mj;
        int32_t mk = 1;
        for (int i = 1; i <= 54; ++i) {
            // 21 and 55 have no common factor, so i = 1 to 54 reaches each of slots 1 to 54 once:
            // 21, 42, 8 and so on.
            const int ii = (21 * i) % 55;
            s.table[ii] = mk;
            mk = mj - mk;
            if (mk < 0) mk += kMbig;
            mj = s.table[ii];
        }
        // Four mixing passes spread the seed through the table, so that nearby seeds do not start
        // with similar draws.
        for (int k = 0; k < 4; ++k) {
            for (int i = 1; i <= 55; ++i) {
                s.table[i] -= s.table[1 + (i + 30) % 55];
                if (s.table[i] < 0) s.table[i] += kMbig;
            }
        }
        // The indices are advanced before use, so the first draw subtracts slot 32 from slot 1.
        // The distance of 31 belongs to the method and must be kept.
        pair.first = 0;
        pair.second = 31;
        s.seed = 1;
    }
    if (++pair.first == 56) pair.first = 1;
    if (++pair.second == 56) pair.second = 1;
    int32_t mj = s.table[pair.first] - s.table[pair.second];
    // Both entries lie in 0 to kMbig - 1, so the difference fits in int32_t and one addition
    // brings it back into range.
    if (mj < 0) mj += kMbig;
    s.table[pair.first] = mj;
    const double r = mj * kFac;
    return r > kLargestUniform ? kLargestUniform : r;
}

// Computes a * state mod m without forming the full product, given m = a * q + r. The result lies
// above -m, so one addition is enough.
void SchrageStep(int64_t& state, int64_t m, int64_t a, int64_t q, int64_t r) {
    const int64_t k = state / q;
    state = a * (state - k * q) - k * r;
    if (state < 0) state += m;
}

}  // namespace

long Mth_RandomClockValue() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto sinceEpoch = now.time_since_epoch();
    const long hundredths = static_cast<long>(
        (std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000) / 10);
    // Hundredths of a second since local midnight: 13:05:02.34 gives 4680000 + 30000 + 200 + 34 =
    // 4710234. A leap second is held at 59 so that the value stays within the day.
    return local.tm_hour * 360000L + local.tm_min * 6000L + std::min(local.tm_sec, 59) * 100L + hundredths;
}

Mth_RandomClock Mth_SetRandomClock(Mth_RandomClock clock) {
    const Mth_RandomClock previous = State().clock;
    State().clock = clock;
    return previous;
}

void Mth_ResetRandomGenerators() {
    // The installed clock survives the reset; streams and tables return to their unseeded state.
    const Mth_RandomClock clock = State().clock;
    State() = RandomState{};
    State().clock = clock;
}

bool Mth_InitRandom1(short stream) {
    if (!ValidStream(stream)) return false;
    // Negated because SubtractiveDraw rebuilds the table on a negative seed.
    State().uniform[stream].seed = static_cast<int32_t>(-ClockValue());
    return true;
}

bool Mth_InitRandom2(short stream, short low, short high) {
    if (!ValidStream(stream)) return false;
    RandomState& st = State();
    st.integer[stream].seed = static_cast<int32_t>(-ClockValue());
    st.integerLow[stream] = low;
    st.integerHighPlusOne[stream] = static_cast<int32_t>(high) + 1;
    return true;
}

bool Mth_InitRandom3(short stream) {
    if (!ValidStream(stream)) return false;
    State().bitRegister[stream] = static_cast<uint32_t>(ClockValue());
    return true;
}

bool Mth_InitNormalRandom(short stream) {
    return Mth_InitRandom1(stream);
}

double Mth_Random1(short stream) {
    if (!ValidStream(stream)) return -1.0;
    RandomState& st = State();
    return SubtractiveDraw(st.uniform[stream], st.uniformPair);
}

int Mth_Random2(short stream) {
    if (!ValidStream(stream)) return -1;
    RandomState& st = State();
    // For low = -2 and high = 2 the width is 5: r = 0.5 gives floor(0.5) = 0 and r = 0.1 gives
    // floor(-1.5) = -2.
    const double r = SubtractiveDraw(st.integer[stream], st.integerPair);
    const double low = st.integerLow[stream];
    const double width = static_cast<double>(st.integerHighPlusOne[stream]) - low;
    // Rounded down so that every value of a signed range is equally likely (truncation toward
    // zero would give 0 twice its share).
    return static_cast<int>(std::floor(low + r * width));
}

short Mth_Random3(short stream) {
    if (!ValidStream(stream)) return -1;
    uint32_t& reg = State().bitRegister[stream];
    // Primitive polynomial x^18 + x^5 + x^2 + x + 1.
    const uint32_t b = ((reg >> 17) ^ (reg >> 4) ^ (reg >> 1) ^ reg) & 1u;
    reg = (reg << 1) | b;
    return static_cast<short>(b);
}

float Mth_NormalRandomGenerator(short stream) {
    RandomState& st = State();
    if (st.deviateWaiting) {
        st.deviateWaiting = false;
        return st.keptDeviate;
    }
    if (!ValidStream(stream)) return 0.0f;
    for (int tries = 0; tries < kMaxPolarTries; ++tries) {
        const float u1 = 2.0f * static_cast<float>(Mth_Random1(stream)) - 1.0f;
        const float u2 = 2.0f * static_cast<float>(Mth_Random1(stream)) - 1.0f;
        const float rsq = u1 * u1 + u2 * u2;
        // The point must lie inside the unit circle, and not at its centre, where the logarithm
        // has no finite value.
        if (rsq > 0.0f && rsq < 1.0f) {
            const float fac = std::sqrt(-2.0f * std::log(rsq) / rsq);
            st.keptDeviate = u1 * fac;
            st.deviateWaiting = true;
            return u2 * fac;
        }
    }
    return 0.0f;
}

// A seed of zero or less restarts the generator, a positive one continues it. The new state is
// written back to *seed, so the caller passes the same variable again.
float Mth_RandomGenerator(long* seed) {
    if (!seed) return 0.0f;
    RandomState& st = State();
    constexpr long kInt32Max = 2147483647L;
    if (*seed > kInt32Max || *seed < -kInt32Max) *seed %= kInt32Max;

    int64_t s = *seed;
    if (s <= 0) {
        s = (-s < 1) ? 1 : -s;
        st.combinedSecond = s;
        // Forty steps: the first eight are discarded as warm-up, the other 32 fill the table from
        // the top down.
        for (int j = kTableSize + 7; j >= 0; --j) {
            SchrageStep(s, kM1, kA1, kQ1, kR1);
            if (j < kTableSize) st.combinedTable[j] = s;
        }
        st.combinedLast = st.combinedTable[0];
    }
    SchrageStep(s, kM1, kA1, kQ1, kR1);
    SchrageStep(st.combinedSecond, kM2, kA2, kQ2, kR2);
    // The previous output picks the slot, which breaks up serial correlation. That output is below
    // m1, so the index stays within 0 to 31.
    const int64_t j = st.combinedLast / kTableDivisor;
    st.combinedLast = st.combinedTable[j] - st.combinedSecond;
    st.combinedTable[j] = s;
    if (st.combinedLast < 1) st.combinedLast += kM1 - 1;
    *seed = static_cast<long>(s);

    const long double t = static_cast<long double>(st.combinedLast) * static_cast<long double>(kScale);
    if (t > static_cast<long double>(kLargestCombined)) return static_cast<float>(kLargestCombined);
    return static_cast<float>(t);
}

bool Mth_Random_SelectAleat(short n, short range, short* out) {
    // The values are distinct numbers from 0 to range - 1. With n above range the retry loop would
    // run out of free values and not end.
    if (n > range) return false;
    if (n <= 0) return true;
    if (!out) return false;
    RandomState& st = State();
    for (short i = 0; i < n; ++i) out[i] = 0;
    for (short count = 0; count < n; ++count) {
        short v = 0;
        bool taken = true;
        while (taken) {
            v = static_cast<short>(Mth_RandomGenerator(&st.selectSeed) * range);
            taken = false;
            for (short k = 0; k < count; ++k) {
                if (out[k] == v) {
                    taken = true;
                    break;
                }
            }
        }
        out[count] = v;
    }
    return true;
}
