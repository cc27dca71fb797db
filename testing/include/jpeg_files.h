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

// The codings libjpeg (and cjpeg) writes: Huffman-coded baseline or progressive (its usual script),
// arithmetic-coded sequential or progressive, and baseline with Huffman tables made for the picture
// (cjpeg -optimize).
enum class JpegCoding { kBaseline, kProgressive, kArithmetic, kArithmeticProgressive, kOptimized };

// A JPEG file of width x height pixels written by libjpeg in the coding, quality 90: grey
// (components 1) or colour (3, sampled 4:2:0 as cjpeg does, or 4:4:4 with full), all of one value
// (a flat picture whose DC quantises exactly; made a row at a time, of any size) or, noisy, of
// values from a fixed seed.
std::vector<uint8_t> CodedJpeg(unsigned int width, unsigned int height, int components, JpegCoding coding,
                               bool noisy, bool full = false);

// Decodes the file with libjpeg alone, as djpeg does: channels 1 grey, 3 red, green, blue, 4 blue,
// green, red, alpha. Into picture (width x height x channels samples, rows from the top) when given,
// otherwise each row into one buffer used again, as djpeg reads rows before it writes them out.
// False when libjpeg stops with an error.
bool LibjpegDecode(const std::vector<uint8_t>& file, int channels, uint8_t* picture);

// Where the entropy-coded data of the file's first scan lies: [start, end), up to the marker that
// ends it.
void FirstScanData(const std::vector<uint8_t>& file, size_t& start, size_t& end);

}  // namespace kestrano::testing
