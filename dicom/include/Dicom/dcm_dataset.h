// The library's own DICOM dataset reader: reads a DICOM file (with preamble and file meta information)
// or an ACR-NEMA file (elements from byte 0) into a tree of DataElement objects, one per top-level
// element in file order, sequences holding their items. It does not use the toolkit; the in-memory
// dictionary gives VRs to implicit-VR elements and names to the dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class DCM_DICTIONARY;
class DataElement;
namespace quordcmtk {
class DataSetDecoders;
}  // namespace quordcmtk

namespace dcm_reader {
// Gives an element a value buffer of length + 1 bytes without copying it (the reader's large values).
void AdoptValue(DataElement& element, std::unique_ptr<char[]> buffer, int32_t length);
}  // namespace dcm_reader

// One item of a sequence: its elements in file order.
using DataElementItem = std::vector<std::unique_ptr<DataElement>>;

// One match of a lookup (DataElement::GetValue / DCM_DATASET::GetValue): copies, owned by the caller.
struct DataElementValue {
    int32_t Length = 0;             // the element's ValueLength
    std::unique_ptr<char[]> Value;  // Length + 1 bytes (the last one 0), or null without a value
    std::string VR;                 // the two VR characters
};

class DataElement {
  public:
    DataElement();
    DataElement(uint16_t group, uint16_t element, const char* vr, int32_t vl, int32_t vm, const char* value,
                int32_t length);
    ~DataElement();
    DataElement(const DataElement&) = delete;
    DataElement& operator=(const DataElement&) = delete;

    void SetNumGroupe(uint16_t group) { NumGroupe = group; }
    void SetNumElement(uint16_t element) { NumElement = element; }
    void SetVR(const char* vr);
    void SetVL(int32_t vl) { VL = vl; }
    void SetVM(int32_t vm) { VM = vm; }
    uint16_t GetNumGroupe() const { return NumGroupe; }
    uint16_t GetNumElement() const { return NumElement; }
    int32_t GetVL() const { return VL; }
    int32_t GetVM() const { return VM; }

    // The two VR characters.
    std::string GetVR() const { return std::string(VR, 2); }
    // A copy of the value (ValueLength + 1 bytes, the last one 0), or null when there is none.
    [[nodiscard]] std::unique_ptr<char[]> GetValue() const;
    // The value held, borrowed (null when there is none), and its length.
    const char* GetValueData() const { return Value.get(); }
    int32_t GetValueLength() const { return ValueLength; }
    // Replaces the value with a copy of length bytes; null data or a negative length clears it.
    void SetValue(const char* data, int32_t length);

    // Appends an item of a sequence; the element takes ownership.
    void Add(DataElementItem item);
    bool HasItems() const { return !Items.empty(); }
    const std::vector<DataElementItem>& GetItems() const { return Items; }

    // Appends a DataElementValue to result when this element has the tag (same 16 bits); with deep,
    // continues into the items, so that matches come in pre-order.
    void GetValue(int16_t group, int16_t element, std::vector<DataElementValue>& result, bool deep) const;

    // Text of a value by VR, bytes taken as they stand (little endian).
    static std::string ValueToString(const char* vr, int32_t length, const char* value);
    // Appends the element's dump line and the lines of its items; a null dictionary leaves the names
    // empty.
    void DataSetToStrings(std::vector<std::string>* lines, const std::string& indent,
                          DCM_DICTIONARY* dictionary) const;

  private:
    friend void dcm_reader::AdoptValue(DataElement&, std::unique_ptr<char[]>, int32_t);
    friend class DCM_DATASET;

    // The dump with the byte order of the data set the element came from; text values are decoded
    // per characterSet (the Specific Character Set in force, as stored; empty: none declared), with
    // the decoders of the data set being dumped.
    void DumpLines(std::vector<std::string>* lines, const std::string& indent, DCM_DICTIONARY* dictionary,
                   bool littleEndian, const std::string& characterSet,
                   quordcmtk::DataSetDecoders& decoders) const;

    uint16_t NumGroupe = 0;
    uint16_t NumElement = 0;
    char VR[2] = {'O', 'W'};
    int32_t VL = 0;
    int32_t VM = 0;
    std::unique_ptr<char[]> Value;
    int32_t ValueLength = 0;
    std::vector<DataElementItem> Items;
};

class DCM_DATASET {
  public:
    DCM_DATASET();
    ~DCM_DATASET();
    DCM_DATASET(const DCM_DATASET&) = delete;
    DCM_DATASET& operator=(const DCM_DATASET&) = delete;

    // The dictionary is borrowed; ReadFile refuses to read without one.
    void setDictionary(DCM_DICTIONARY* dictionary) { Dictionary = dictionary; }
    bool IsLittleEndian() const { return LittleEndian; }

    // Appends a top-level element; the set takes ownership; null is ignored.
    void Add(std::unique_ptr<DataElement> element);
    const std::vector<std::unique_ptr<DataElement>>& GetElements() const { return Elements; }

    // File tests. IsDicomFile: "DICM" at byte 128. IsACRNemaFile: three implicit-VR elements from
    // byte 0, in little or big endian. CheckImageValidity: either of the two. The stream is rewound
    // after CheckImageValidity.
    static bool IsDicomFile(FILE* f);
    static bool IsACRNemaFile(FILE* f);
    static bool CheckImageValidity(FILE* f);
    // Opens the file for reading when it passes CheckImageValidity; the caller closes it.
    [[nodiscard]] static FILE* OpenAndCheckFile(const char* path);

    // Reads a file and appends its elements. False when the file is not a regular file (a named
    // pipe or a device is refused before it is opened for reading), is not DICOM, no dictionary is
    // set or the file is damaged; the elements completed before a failure stay. GetLastError says
    // why.
    [[nodiscard]] bool ReadFile(const char* path);
    // ReadFile for callers that want the header: reading stops before the top-level pixel data
    // (7FE0,0010), which is neither read nor appended.
    [[nodiscard]] bool ReadHeader(const char* path);
    // The same on a stream the caller opened (and closes), read from its start.
    [[nodiscard]] bool ReadFile(FILE* f);
    const std::string& GetLastError() const { return LastError; }

    // Reads the items of a sequence whose value starts at the stream's position into sequence; the
    // result is the number of bytes taken, -1 on failure.
    int ReadSequence(FILE* f, int level, bool littleEndian, bool explicitVR, int length,
                     DCM_DICTIONARY* dictionary, DataElement*& sequence);

    // Every element with the tag (top-level only, or at any depth with deep), in pre-order; empty
    // when nothing matched.
    std::vector<DataElementValue> GetValue(int16_t group, int16_t element, bool deep) const;

    // The first number of a value by VR (SL, SS, UL, US, AT), 0 for other VRs and short values.
    static int ValueToInteger(const char* vr, int32_t length, const char* value, bool littleEndian);
    // Text of a value by VR; numbers swapped when littleEndian is false.
    static std::string ValueToString(const char* vr, int32_t length, const char* value, bool littleEndian);
    // The dump of the whole set, named with the set's dictionary; empty for an empty set.
    std::vector<std::string> DataSetToStrings() const;

    // Nesting deeper than this many sequences is refused as damaged.
    static constexpr int kMaxSequenceDepth = 64;

  private:
    [[nodiscard]] bool ReadPath(const char* path, bool stopBeforePixels);
    // The element loop; refusal is the error for a stream that is neither a file with a meta header nor
    // ACR-NEMA (null: read it as a file with a meta header from byte 132).
    [[nodiscard]] bool ReadStream(FILE* f, bool stopBeforePixels, const char* refusal);

    std::vector<std::unique_ptr<DataElement>> Elements;
    DCM_DICTIONARY* Dictionary = nullptr;
    bool LittleEndian = true;
    std::string LastError;
};
