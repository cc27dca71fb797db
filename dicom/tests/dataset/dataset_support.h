// Helpers of the dataset reader's tests: hand-made byte streams, files made with DCMTK, a dictionary
// filled from DCMTK's, and the comparison of a read tree with DCMTK's own parse.
#pragma once

#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

namespace dstest {

// Bytes of a hand-made stream, numbers in the chosen byte order.
class Bytes {
  public:
    explicit Bytes(bool littleEndian = true) : little(littleEndian) {}
    Bytes& U16(uint16_t v);
    Bytes& U32(uint32_t v);
    Bytes& Raw(const std::string& bytes) {
        data += bytes;
        return *this;
    }
    Bytes& Tag(uint16_t group, uint16_t element) { return U16(group).U16(element); }
    // Explicit-VR element; the value is written as given (its length must be even to be valid).
    Bytes& Explicit(uint16_t group, uint16_t element, const char* vr, const std::string& value);
    // Explicit-VR element header with a long length field and the given length (no value).
    Bytes& ExplicitLongHeader(uint16_t group, uint16_t element, const char* vr, uint32_t length);
    Bytes& Implicit(uint16_t group, uint16_t element, const std::string& value);
    Bytes& ImplicitHeader(uint16_t group, uint16_t element, uint32_t length) {
        return Tag(group, element).U32(length);
    }
    Bytes& Item(uint32_t length) { return Tag(0xFFFE, 0xE000).U32(length); }
    Bytes& ItemEnd() { return Tag(0xFFFE, 0xE00D).U32(0); }
    Bytes& SequenceEnd() { return Tag(0xFFFE, 0xE0DD).U32(0); }
    const std::string& str() const { return data; }
    size_t size() const { return data.size(); }

  private:
    bool little;
    std::string data;
};

// Preamble, "DICM" and a file meta information group (explicit VR little endian) naming the
// transfer syntax, followed by the data set bytes.
std::string WithMetaHeader(const std::string& transferSyntax, const std::string& dataSet);

// Writes bytes to a file and returns its path.
std::string WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// The in-memory dictionary filled from DCMTK's (public tags with one VR; "xs"-like VRs resolved the
// way DCMTK reads them).
DCM_DICTIONARY& DcmtkDictionary();

// A data set with an element of every VR, nested sequences with empty and filled items, a private
// sequence and native pixel data.
void FillRichDataSet(DcmItem& dataSet);

// Reads the file with DCMTK and checks that tags, VRs, lengths and values equal the tree read;
// returns the differences found, empty when the trees agree.
std::string CompareWithDcmtk(const DCM_DATASET& ours, const std::string& path);

// A dictionary of the given entries: (group, element, VR, name).
struct DictionaryEntry {
    uint16_t group;
    uint16_t element;
    const char* vr;
    const char* name;
};
std::unique_ptr<DCM_DICTIONARY> MakeDictionary(std::initializer_list<DictionaryEntry> entries);

}  // namespace dstest
