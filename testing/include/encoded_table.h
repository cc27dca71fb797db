// Compressed files as other programs write them, made at test time: every encoding DCMTK's
// command-line encoders (dcmcjpeg, dcmcjpls, dcmcrle) and OpenJPEG write, over small pictures of
// each kind, each beside its uncompressed twin: the pixels it was made from for a lossless
// encoding, DCMTK's own decode of it (dcmdjpeg, dcmdjpls; of the file before its split, for the
// frames split at chosen places) for a lossy one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrano::testing {

struct EncodedPair {
    std::string name;        // encoding, picture kind, size, frames and fragment layout
    std::string compressed;  // the encoder's file
    std::string twin;        // the same pixels uncompressed
};

// The encodings: JPEG baseline, extended, spectral selection, progressive and lossless (process
// 14, first-order prediction), JPEG-LS lossless and near-lossless, RLE, and JPEG 2000 lossless (a
// colour picture through the reversible colour transform), each over the kinds it takes of {8-bit
// grey, 8-bit RGB, 12-bit grey} x {201 x 151 (an odd byte count a frame), 200 x 150} x {1, 3 frames}
// x {a fragment a frame, a frame split over fragments of 1 KB at most; for DCMTK's JPEG encodings of
// 3 frames, the second frame split inside its header, with an offset table and without, the first
// with one, the first split inside the table or scan header after its frame header, the first's
// scan data in fragments of 2 bytes after its whole header, and the second and third in fragments
// of 2 bytes}, and 7-bit RGB (7 bits stored in 8) of 201 x 151 x {1, 3 frames} a fragment a frame;
// then blank pictures coded in about the fewest bytes their frames can take: JPEG baseline of
// 4096 x 4096 (optimised Huffman tables) and JPEG-LS lossless of 16384 lines of 16.
// Only the encodings whose name starts with encoding, and the picture kinds whose name holds picture
// ("RGB"), when they are given (a check that needs a few rows need not make them all). Throws
// std::runtime_error when a tool fails.
std::vector<EncodedPair> WriteEncodedTable(const std::filesystem::path& folder,
                                           const std::string& encoding = "", const std::string& picture = "");

// One frame's samples (rows x columns x samples, pixel by pixel) encoded by OpenJPEG as a lossless
// JPEG 2000 codestream; three samples go through the reversible colour transform.
std::vector<uint8_t> EncodeJpeg2000(const std::vector<int64_t>& samples, uint16_t rows, uint16_t columns,
                                    uint16_t samplesPerPixel, uint16_t bitsStored, bool isSigned);

}  // namespace kestrano::testing
