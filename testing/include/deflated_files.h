// Files of the Deflated Explicit VR Little Endian transfer syntax made in code: a fixture as DCMTK
// writes it deflated, with its data set inflated for a test to extend, and data sets that a few
// megabytes of deflate data stretch to gigabytes (each deflate bomb the fuzzers and testers found,
// made again at its full size).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace kestrano::testing {

// A file of the deflated syntax as DCMTK writes the fixture: head is its preamble and meta header,
// dataSet its data set inflated (explicit VR little endian, as deflated).
struct DeflatedParts {
    std::string head;
    std::string dataSet;
};
// Throws std::runtime_error when DCMTK refuses to write the fixture.
DeflatedParts DeflatedFixture(const DicomFixture& fixture);

// Bytes of a data set, times times over.
struct InflatedRun {
    std::string bytes;
    uint64_t times = 1;
};

// Writes head, then the runs as one raw deflate stream (as the syntax has it), ended. Each run is
// deflated once and its deflate data written times times: 4 GiB of zeros take 4 MB. Not ended: the
// deflate data stop after the last run's, flushed but without the stream's last block, as data cut
// short there.
void WriteDeflated(const std::filesystem::path& path, const std::string& head,
                   const std::vector<InflatedRun>& runs, bool ended = true);

// One element in explicit VR little endian: its tag, VR and length field (32 bits for OB, OW, OF,
// SQ, UT and UN), then value (which may be shorter than length, for a value that follows in runs).
std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr, uint32_t length,
                            const std::string& value = std::string());

// Text as an RT structure set's contour data hold it ("12.345\-67.891\..."), size bytes of it:
// pseudo-random coordinates that deflate about 2.5 times, as real values do. seed varies them.
std::string ContourText(size_t size, uint32_t seed = 1);

// The deflated files that inflate past what they can hold (or whose parse would cost far more than
// their bytes say), written in folder:
// - "header-then-4GiB-zeros": a 256 x 256 image's header without pixel data, then 4 GiB of zeros
//   (empty elements of tag (0000,0000));
// - "private-OB-value-4GiB-present": a private OB value of 0xFFFFFFF0 bytes, all present, between a
//   256 x 256 image's header and its pixel data;
// - "pixel-data-16384sq-16bit-7frames": pixel data of 16384 x 16384 x 16 bits x 7 frames (3.5 GiB),
//   all present;
// - "bomb-30MB-zeros": a 512 x 512 8-bit image, then 30 MiB of zeros ending inside an element's
//   header;
// - "8388608-empty-items": a private sequence of 8,388,608 empty items (98 KB of deflate data)
//   between a 256 x 256 image's header and its pixel data;
// - "2097152-empty-fragments": a 256 x 256 image whose pixel data are as many empty fragments;
// - "2031616-empty-items-after-256KiB-of-random-bytes": a private OB value of 256 KiB of random
//   bytes, then a private sequence of as many empty items, between a 256 x 256 image's header and
//   its pixel data;
// - "report-of-100000-numeric-items": a content sequence of as many numeric items (a concept, a
//   value and its unit each) between a 256 x 256 image's header and its pixel data;
// - "16384sq-16bit-2frames-then-1GiB-private": the header of a 1 GiB picture, then a private value
//   of 1 GiB and no pixel data;
// - "sizes-past-64-bits-then-1GiB60MiB-private": Rows, Columns, Samples per Pixel and Bits Allocated
//   of 65535 and 999999999999 frames, then a private value of 1 GiB + 60 MiB and 64 KB of pixel data;
// - "picture-of-1GiB-and-128KiB": the pixel data of 16384 x 16386 pixels of 16 bits in 2 frames;
// - "contours-of-zeros-past-64MiB": an RT structure set of 1800 contours of 37,682 bytes of zeros.
// refusal holds words of the reason each is refused for; headerSound: its header (up to the pixel
// data) holds nothing wrong, only what follows it does.
struct DeflateBomb {
    std::string name;
    std::string path;
    std::string refusal;
    bool headerSound = false;
};
std::vector<DeflateBomb> WriteDeflateBombs(const std::filesystem::path& folder);

// A valid deflated image that holds more than 64 MiB besides its pixel data, with the deflate data
// real content of that size has: a 512 x 512 CT image of 16 bits (every value 1) after a private OB
// value (7FD1,1000) of valueBytes (even) of ContourText.
void WriteDeflatedImageAfterPrivateValue(const std::filesystem::path& path, uint32_t valueBytes);

// A Comprehensive SR document of items numeric measurements (a content item each, with its concept,
// value and unit: 12 elements and 4 items), written by DCMTK in explicit VR little endian at plain
// and deflated at deflated: a report of many items deflates 70 times. Throws std::runtime_error when
// DCMTK refuses it.
void WriteNumericReport(const std::filesystem::path& plain, const std::filesystem::path& deflated,
                        size_t items);

}  // namespace kestrano::testing
