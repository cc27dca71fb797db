// Files whose values their parse leaves in the file, made in code: elements declaring megabytes to
// gigabytes whose values are holes of a sparse file (a few kilobytes on disk, zeros when read), in an
// image and in a DICOMDIR's record, for the tests and benchmarks of what a road reads of them later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace kestrano::testing {

// One element to write: its tag and VR (empty: implicit VR), and a value of length bytes that is a
// hole, or bytes when they are given (length then their size). stored: bytes are written as they
// stand, elements of their own (no header is written for this one).
struct LongValue {
    uint16_t group = 0;
    uint16_t element = 0;
    std::string vr;
    uint64_t length = 0;
    std::string bytes;
    bool stored = false;
};

// The element's header as stored, then the caller writes its value: explicit VR little endian (a
// 32-bit length for OB, OW, OF, OD, OL, OV, SQ, UT, UC, UR and UN) or implicit.
std::string LongValueHeader(const LongValue& value);

// A sequence of undefined length (explicit VR little endian) of items, each holding one element of
// value's tag and VR whose value is value.length bytes of fill (a private one after its creator
// "KESTRANO" at (group,0010)), ready for WriteWithLongValues (stored).
LongValue ItemsEachHolding(uint16_t group, uint16_t element, uint32_t items, const LongValue& value,
                           char fill);

// Writes the fixture (explicit or implicit VR little endian) with the values put just before its
// pixel data (or at its end), its own elements of their tags left out. deflated: the fixture as
// DCMTK writes it deflated, the values (whose tags it must not hold) deflated with its data set.
void WriteWithLongValues(const std::filesystem::path& path, DicomFixture fixture,
                         const std::vector<LongValue>& values, bool deflated = false);

// Puts the values at the end of the last record of a DICOMDIR as DCMTK writes it (its items end
// with a delimiter: no length to mend; the records' offsets stay right, all before the values).
void AddToLastRecord(const std::filesystem::path& dicomdir, const std::vector<LongValue>& values);

}  // namespace kestrano::testing
