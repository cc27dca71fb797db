// JPEG files made up in code for the tests and benchmarks of the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kestrano::testing {

// A progressive grey JPEG of width x height noisy pixels whose scans code each coefficient on its
// own: the DC coefficients in one scan, then each of the 63 AC coefficients in a first scan of
// successive approximation bits and a refinement scan for each bit below (bits from 0 to 10).
// bits 10 gives 1 + 63 x 11 = 694 scans, each going over every block of the picture. A valid file:
// libjpeg decodes it.
std::vector<uint8_t> ManyScanJpeg(unsigned int width, unsigned int height, int bits);

}  // namespace kestrano::testing
