// Internal pieces of the dataset reader shared by the element loop and the sequence reader: a
// bounded view of the stream and the reading of one element's header and value.
#pragma once

#include <Dicom/dcm_dataset.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace dcm_reader {

// The stream being read, with its size, so that every length is checked against what remains
// before anything is allocated or read.
class Stream {
  public:
    // Takes the stream's current position and its size; Ok() is false when the stream cannot seek.
    explicit Stream(FILE* f);
    bool Ok() const { return ok; }
    uint64_t Position() const { return position; }
    uint64_t Size() const { return size; }
    uint64_t Remaining() const { return size - position; }
    // Reads exactly n bytes; false (and nothing counted) when fewer remain or the read fails.
    [[nodiscard]] bool Read(void* destination, uint64_t n);
    [[nodiscard]] bool ReadU16(bool littleEndian, uint16_t& value);
    [[nodiscard]] bool ReadU32(bool littleEndian, uint32_t& value);

  private:
    FILE* file;
    uint64_t position = 0;
    uint64_t size = 0;
    bool ok = false;
};

struct Syntax {
    bool littleEndian = true;
    bool explicitVR = true;
};

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimitation = 0xE00D;
constexpr uint16_t kSequenceDelimitation = 0xE0DD;

// True for the VRs whose explicit form has two reserved bytes and a 4-byte length.
bool HasLongLength(const char vr[2]);

// Reads the VR and length of an element whose tag was just read, and gives the element its VR and
// VL (VR from the dictionary in implicit VR, "??" when unknown).
[[nodiscard]] bool ReadElementHeader(Stream& s, Syntax syntax, DCM_DICTIONARY* dictionary,
                                     DataElement& element, uint32_t& length, std::string& error);

// Reads the value of an element whose header was just read: bytes, a sequence's items, or the
// fragments of encapsulated pixel data. limit is the absolute offset the value may not pass (the end
// of the enclosing defined-length item or sequence, or of the file). level is the nesting level of a
// sequence read here.
[[nodiscard]] bool ReadElementValue(Stream& s, Syntax syntax, DCM_DICTIONARY* dictionary,
                                    DataElement& element, uint32_t length, uint64_t limit, int level,
                                    std::string& error);

// Reads the items of a sequence into sequence; returns the bytes taken or -1 (error set).
int64_t ReadSequenceItems(Stream& s, int level, Syntax syntax, uint32_t length, uint64_t limit,
                          DCM_DICTIONARY* dictionary, DataElement& sequence, std::string& error);

std::string TagText(uint16_t group, uint16_t element);

}  // namespace dcm_reader
