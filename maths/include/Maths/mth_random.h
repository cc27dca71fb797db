// Pseudo-random numbers for the whole system: five streams of uniform doubles (Knuth's subtractive
// generator), five streams of uniform integers in a range, five streams of random bits (18-bit
// shift register), normal deviates (polar Box-Muller), a combined L'Ecuyer generator with a
// 32-entry shuffle table, and the draw of distinct random indices.
//
// All state is process-wide and unsynchronised: use it from the user-interface thread only.
// The five uniform streams share ONE index pair, as do the five integer streams, so the values a
// stream gives depend on the draws made on the other streams of its kind. Seeding uses the time
// of day in hundredths of a second; tests replace that clock with Mth_SetRandomClock.
#pragma once

#include <cstdint>

// Valid stream numbers are 0 .. 4.
constexpr short MTH_RANDOM_STREAMS = 5;

// Seeds uniform stream `stream` from the clock (seed = -clock); its next draw rebuilds its table.
// False for an invalid stream.
bool Mth_InitRandom1(short stream);
// Seeds integer stream `stream` from the clock and stores the range [low, high].
bool Mth_InitRandom2(short stream, short low, short high);
// Seeds bit stream `stream`: its register takes the clock value.
bool Mth_InitRandom3(short stream);
// Seeds the normal deviates drawn through uniform stream `stream`: exactly Mth_InitRandom1.
bool Mth_InitNormalRandom(short stream);

// Uniform double in [0, 0.99999988]; -1.0 for an invalid stream. A stream never seeded gives 0.0.
double Mth_Random1(short stream);
// Integer in [low, high] of the stream, rounded down from the uniform value; -1 for an invalid stream.
int Mth_Random2(short stream);
// Random bit 0 or 1; -1 for an invalid stream.
short Mth_Random3(short stream);

// Standard normal deviate in single precision, drawn in pairs from uniform stream `stream`; the
// second of a pair is kept and returned by the next call, whatever stream that call names.
// Gives 0.0 for an invalid stream or a stream that yields no usable pair (never seeded).
float Mth_NormalRandomGenerator(short stream);

// Combined generator: float in (0, 0.99999988]. *seed <= 0 (re)initialises the shared shuffle
// table from -*seed; the caller keeps *seed between calls. Seeds outside the 32-bit range are first
// reduced modulo 2^31 - 1.
float Mth_RandomGenerator(long* seed);

// Writes n distinct values of 0 .. range-1 into out[0 .. n-1]. False when n > range (out untouched).
// Uses the combined generator with a process-wide seed that starts at -10, so the selections repeat
// from one run to the next.
[[nodiscard]] bool Mth_Random_SelectAleat(short n, short range, short* out);

// The seeding clock: hundredths of a second since local midnight (0 .. 8639999).
long Mth_RandomClockValue();

// Replaces the seeding clock (tests); nullptr restores the time of day. Returns the previous one.
using Mth_RandomClock = long (*)();
Mth_RandomClock Mth_SetRandomClock(Mth_RandomClock clock);

// Puts every generator back in its start-of-process state (tests).
void Mth_ResetRandomGenerators();
