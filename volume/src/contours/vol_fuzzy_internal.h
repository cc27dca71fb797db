// Small pieces of the membership computation, kept apart so that they can be checked alone.
#pragma once

#include <cstdint>

// Direction code of a pixel from its eight directional responses: the index (from 1) of the
// response equal to the largest of 0 and the responses, tested in the order 6, 7, 4, 5, 0, 1, 2, 3
// with the last equal one deciding (4 beats 3, 2, 1, 6, 5, 8, 7); 0 when none equals it.
int Vol_DirectionCode(const int32_t responses[8]);

// The S-curve of a grey value between the local extremes: 1 at or below lmin, 1 - 2 a^2 / b^2 up
// to the middle, 2 e^2 / b^2 above it, 0 at or above lmax (a = 0.01 (v - lmin), e = 0.01
// (v - lmax), b = 0.01 (lmax - lmin), single precision).
float Vol_SCurve(int v, int lmin, int lmax);

// The nearest pixel holding `want` in the side map (W x H) within the 61 x 61 window around
// (row r, column c), as the row-by-row scan of the window chooses it: a later candidate replaces
// the current one when its distance does not exceed the current distance truncated to an integer.
// (-1, -1) when the window holds none. `exhaustive` scans the whole window; otherwise the same
// pixel is found from the smallest distance.
void Vol_NearestSidePixel(const unsigned char* side, int W, int H, int r, int c, unsigned char want,
                          bool exhaustive, int& outR, int& outC);
