// The own DICOM writer's element table and write primitives. The table ("dicom.dat", beside the
// program) gives every element the writer may write its value representation (VR); a file being
// written (DCM_WRITE_FILE) holds its own bytes, its own table and its own encoding state, so two
// files can be written at once and nothing outside the file can release its table.
// Table file: one entry a line, "group;element;VR code;name", group and element in C notation
// ("0x0028" hexadecimal), the VR code an index of the list below, the name for people only (it
// ends at a line end or a '^'). Reading stops at the first line that does not give four fields;
// the first entry of a tag counts.
// VR codes: 0 AE, 1 AS, 2 AT, 3 CS, 4 DA, 5 DS, 6 DT, 7 FL, 8 FD, 9 IS, 10 LO, 11 LT, 12 OB,
// 13 OW, 14 PN, 15 SH, 16 SL, 17 SQ, 18 SS, 19 ST, 20 TM, 21 UI, 22 UL, 23 US, 24 OX (raw image
// bytes), 25 DL (writes nothing). OB, OW and SQ take the long explicit length form.
// Values: every text value is cut to its VR's maximum (in characters for SH, LO, ST, LT and each
// component group of PN, in bytes for the others), never inside a character, and padded to an even
// length (a space, or a zero byte for UI and the binary-like VRs); LT, ST, OB, OW and SQ keep their
// first value only. Integers keep all their 32 bits in text VRs; 16-bit binary VRs keep the low 16.
// Reals are written as the shortest text of at most 16 characters that reads back as the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

enum DCM_VR_CODE : short {
    DCM_VR_AE = 0,
    DCM_VR_AS,
    DCM_VR_AT,
    DCM_VR_CS,
    DCM_VR_DA,
    DCM_VR_DS,
    DCM_VR_DT,
    DCM_VR_FL,
    DCM_VR_FD,
    DCM_VR_IS,
    DCM_VR_LO,
    DCM_VR_LT,
    DCM_VR_OB,
    DCM_VR_OW,
    DCM_VR_PN,
    DCM_VR_SH,
    DCM_VR_SL,
    DCM_VR_SQ,
    DCM_VR_SS,
    DCM_VR_ST,
    DCM_VR_TM,
    DCM_VR_UI,
    DCM_VR_UL,
    DCM_VR_US,
    DCM_VR_OX,
    DCM_VR_DL,
};

// Two letters of a VR code; "" for a code outside 0 to 25.
const char* Dcm_VRString(short code);
// Cuts the text to at most maximum bytes without splitting a UTF-8 character.
void Dcm_CutText(std::string& text, size_t maximum);
// Cuts the UTF-8 text to at most maximum characters.
void Dcm_CutCharacters(std::string& text, size_t maximum);

// One entry of the element table.
struct DCM_GROUPE {
    uint16_t group = 0;
    uint16_t element = 0;
    int16_t vr = -1;
    char name[64] = {};  // cut to 63 bytes
};

class DCM_ELEMENT_TABLE {
  public:
    // Reads the table file. False when it cannot be opened or gives no entry (the table is then
    // left as it was).
    [[nodiscard]] bool Load(const std::string& path);
    // Index of the first entry of the tag, or -1 (hashed lookup).
    int Find(uint16_t group, uint16_t element) const;
    size_t size() const { return entries.size(); }
    const DCM_GROUPE& operator[](size_t i) const { return entries[i]; }

  private:
    std::vector<DCM_GROUPE> entries;
    std::unordered_map<uint32_t, int> index;
};

// One value handed to the writer, with the kind of C++ value it came from: an integer, a real or a
// text. The format conversion says how it is written and must match that kind.
struct DCM_WRITE_VALUE {
    enum Source : short { kInteger, kReal, kText };
    Source source = kText;
    long long integer = 0;
    double real = 0.0;
    std::string text;

    template <typename T>
    static DCM_WRITE_VALUE From(const T& v) {
        DCM_WRITE_VALUE value;
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            value.source = kInteger;
            value.integer = static_cast<long long>(v);
        } else if constexpr (std::is_floating_point_v<T>) {
            value.source = kReal;
            value.real = static_cast<double>(v);
        } else {
            static_assert(std::is_convertible_v<const T&, std::string_view>,
                          "a written value is an integer, a real or a text");
            const std::string_view view(v);
            value.source = kText;
            value.text.assign(view.data(), view.size());
        }
        return value;
    }
};

// A DICOM file being written: its bytes (kept in memory until the whole file is ready), its
// element table and its state. Elements are Explicit VR Little Endian once ExplicitVR is on (the
// file meta information switches it on), implicit before.
class DCM_WRITE_FILE {
  public:
    // The target path (may be empty for a file that the caller writes out itself).
    explicit DCM_WRITE_FILE(std::string path = std::string());

    const std::string& GetPath() const { return path; }
    const std::string& GetBytes() const { return bytes; }
    std::string& Bytes() { return bytes; }
    // Offset of the next byte to be written.
    uint32_t GetFileOffset() const { return static_cast<uint32_t>(bytes.size()); }

    // The table used for this file; loading replaces it only when the file gives entries.
    [[nodiscard]] bool LoadTable(const std::string& tablePath);
    void SetTable(std::shared_ptr<const DCM_ELEMENT_TABLE> t) { table = std::move(t); }
    const DCM_ELEMENT_TABLE* GetTable() const { return table.get(); }
    const std::shared_ptr<const DCM_ELEMENT_TABLE>& GetSharedTable() const { return table; }

    bool ExplicitVR = false;
    int32_t WriteColumns = -1;
    int32_t WriteRows = -1;

    // 128 zero bytes and "DICM"; returns 4 (the count of the last piece).
    int WritePreambule();
    // Appends raw bytes (a caller's own encoding: sequences, delimiters).
    void Append(const void* data, size_t count) { bytes.append(static_cast<const char*>(data), count); }
    void AppendU16(uint16_t v);
    void AppendU32(uint32_t v);

    // One element: the tag must be in the table (otherwise the message "Error: The attribute
    // (Groupe 0x..., Element 0x...) is not listed in DICOM.DAT", nothing written, false), and the
    // values must match the format's conversions ("%d", "%ld" integers, "%f", "%lf" reals, "%s"
    // texts; otherwise a message, nothing written, false).
    [[nodiscard]] bool WriteElement(uint16_t group, uint16_t element, const char* format,
                                    const DCM_WRITE_VALUE* values, size_t count);
    // The same with the VR given (elements whose VR depends on the data, such as US or SS).
    [[nodiscard]] bool WriteElementAs(uint16_t group, uint16_t element, short vr, const char* format,
                                      const DCM_WRITE_VALUE* values, size_t count);

    // The steps of one element: the tag and a placeholder for the VR and length, one value by the
    // VR (valueIndex counts the element's values from 0), then the VR and length filled in.
    void WriteDebut(uint16_t group, uint16_t element, short vr);
    void Write(short vr, short kind, const DCM_WRITE_VALUE& value, short valueIndex);
    void WriteFin(uint16_t group, uint16_t element, short vr);
    // Length of the value of the element begun last.
    uint32_t GetElementLength() const { return elementLength; }

  private:
    void WriteStringType(short kind, const DCM_WRITE_VALUE& value, short valueIndex, size_t minimum,
                         size_t maximum, char pad, size_t characters, bool personName);
    void WriteBinary(short vr, short kind, const DCM_WRITE_VALUE& value);

    std::string path;
    std::string bytes;
    std::shared_ptr<const DCM_ELEMENT_TABLE> table;
    size_t elementStart = 0;
    uint32_t elementLength = 0;
};

// WriteElement with the values given as arguments: Dcm_WriteElement(file, 0x0010, 0x0010, "%s", name).
template <typename... Args>
[[nodiscard]] bool Dcm_WriteElement(DCM_WRITE_FILE& file, uint16_t group, uint16_t element,
                                    const char* format, const Args&... args) {
    const DCM_WRITE_VALUE values[] = {DCM_WRITE_VALUE::From(args)..., DCM_WRITE_VALUE()};
    return file.WriteElement(group, element, format, values, sizeof...(Args));
}

// Shortest text of at most `width` characters that reads back as the real ('.' whatever the
// locale): the 17 significant digits cut down until it fits.
std::string Dcm_RealToFieldText(double value, size_t width);

// A header date (year, month and day in either order, separated by '.', '/' or '-', or eight digits)
// as a DICOM date YYYYMMDD; the year is the field of four digits. False for anything else or a day
// that does not exist.
[[nodiscard]] bool Dcm_DateToDA(const std::string& date, std::string& da);
// A header time (HH:MM:SS:FF, or fewer fields) as a DICOM time HHMMSS.FF (HHMMSS, HHMM or HH when
// fields are missing). False for anything that is not a time of day.
[[nodiscard]] bool Dcm_TimeToTM(const std::string& time, std::string& tm);

// The class-wide table (DCM_STRUCT::ChargeGroupes) that a file without a table of its own uses.
std::shared_ptr<const DCM_ELEMENT_TABLE> Dcm_GetLoadedElementTable();
void Dcm_SetLoadedElementTable(std::shared_ptr<const DCM_ELEMENT_TABLE> table);

// The writer's own implementation class UID and version name.
extern const char* const DCM_IMPLEMENTATION_CLASS_UID;
extern const char* const DCM_IMPLEMENTATION_VERSION_NAME;
// A new unique UID: "2.25." and the decimal value of a random (version 4) UUID.
std::string Dcm_NewUid();
// Replaces the random source of Dcm_NewUid (16 bytes a call); an empty function restores the
// system's random device. For tests.
void Dcm_SetUidRandomSource(std::function<void(uint8_t* bytes16)> source);
// A UID that the text alone decides ("2.25." and a name-based UUID of it): the same text gives the
// same UID at every call and in every run.
std::string Dcm_UidFromText(const std::string& text);
// Digits and single '.' between components without leading zeros, at most 64 characters.
bool Dcm_IsValidUid(const std::string& uid);
