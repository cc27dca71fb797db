// Modality codes and value helpers.
#include <Dicom/dcm_modality.h>

#include <cmath>
#include <cstring>
#include <limits>

// Compares just the first two characters, so "CTA" gives 1 and "RTSTRUCT" gives 8; null or an
// unknown text gives -1.
short Dcm_GetModalityNumber(const char* m) {
    if (m == nullptr) return -1;
    struct Code {
        char first, second;
        short code;
    };
    static constexpr Code kCodes[] = {{'C', 'R', 0}, {'C', 'T', 1}, {'M', 'R', 2}, {'N', 'M', 3},
                                      {'U', 'S', 4}, {'X', 'A', 6}, {'P', 'T', 7}, {'R', 'T', 8}};
    // The second character is read only once the first has matched (a one-character text ends
    // with its terminator, which matches no code).
    for (const Code& c : kCodes) {
        if (m[0] == c.first && m[1] == c.second) return c.code;
    }
    return -1;
}

// Unlike Dcm_GetModalityNumber, the whole text must match: "RTS" gives 8, but "RTSTRUCT" gives
// false and leaves code untouched.
bool Dcm_ModalityStringToNumber(const std::string& modality, int& code) {
    struct Name {
        const char* text;
        int code;
    };
    static constexpr Name kNames[] = {{"CT", 1}, {"MR", 2}, {"CR", 0}, {"XA", 6}, {"NM", 3},
                                      {"PT", 7}, {"US", 4}, {"RT", 8}, {"RTS", 8}};
    for (const Name& n : kNames) {
        if (modality == n.text) {
            code = n.code;
            return true;
        }
    }
    return false;
}

bool Dcm_ModalityNumberToString(int code, std::string& modality) {
    // Indexed by code; the null in slot 5 keeps "XA" at 6 and makes code 5 fail. "RTS" does not
    // survive a round trip: 8 comes back as "RT".
    static constexpr const char* kTexts[] = {"CR", "CT", "MR", "NM", "US", nullptr, "XA", "PT", "RT"};
    if (code < 0 || code > 8 || kTexts[code] == nullptr) return false;
    modality = kTexts[code];
    return true;
}

namespace {
// The position in this table is the code, and kPhotometricNames must keep the same order. That
// table has one entry more, reached with code 10.
constexpr const char* kPhotometric[] = {"MONOCHROME1",  "MONOCHROME2",    "PALETTE COLOR", "RGB",
                                        "HSV",          "ARGB",           "CMYK",          "YBR_FULL",
                                        "YBR_FULL_422", "YBR_PARTIAL_422"};
constexpr const char* kPhotometricNames[] = {"PHOTOMETRIC_MONOCHROME1",   "PHOTOMETRIC_MONOCHROME2",
                                             "PHOTOMETRIC_PALETTE_COLOR", "PHOTOMETRIC_RGB",
                                             "PHOTOMETRIC_HSV",           "PHOTOMETRIC_ARGB",
                                             "PHOTOMETRIC_CMYK",          "PHOTOMETRIC_YBR_FULL",
                                             "PHOTOMETRIC_YBR_FULL_422",  "PHOTOMETRIC_YBR_PARTIAL_422",
                                             "PHOTOMETRIC_NUMBER"};
}  // namespace

// The match is exact in case and length, so "RGB" gives 3 while "RGB " with a padding blank gives
// -1.
short Dcm_DecodPhotometricMode(const char* text) {
    if (text == nullptr) return -1;
    for (short i = 0; i < 10; ++i) {
        if (std::strcmp(text, kPhotometric[i]) == 0) return i;
    }
    return -1;
}

const char* Dcm_PhotometricName(int code) {
    return code >= 0 && code <= 10 ? kPhotometricNames[code] : "";
}

void Dcm_ConvertEndianShort(int16_t* value) {
    // Unsigned, so that the right shift brings in zeros and not copies of the sign bit: 0x1234
    // becomes 0x3412.
    const auto v = static_cast<uint16_t>(*value);
    *value = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
}

void Dcm_ConvertEndianLong(int32_t* value) {
    // Bytes are mirrored: 0x11223344 becomes 0x44332211.
    const auto v = static_cast<uint32_t>(*value);
    *value = static_cast<int32_t>((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

// Copies the n-th value, counted from 1, of a backslash-separated text. For "0.5\0.7" and n = 2, p
// stops at the '0' of "0.7", length becomes 4 with the terminator, and 5 is returned. For n = 1
// the copied text still ends in its backslash, followed by the zero byte from the zeroed buffer. A
// return of 0 leaves value untouched.
short Dcm_DecompChar(const char* text, short n, std::unique_ptr<char[]>& value) {
    if (text == nullptr) return 0;
    const char* p = text;
    for (short counter = 1; counter < n; ++p) {
        if (*p == '\0') return 0;
        if (*p == '\\') ++counter;
    }
    // The value and the character that ends it.
    size_t length = 0;
    while (p[length] != '\\' && p[length] != '\0') ++length;
    ++length;
    // Results are shorts: a value that long cannot be reported.
    if (length + 1 > 32767) return 0;
    std::unique_ptr<char[]> copy(new char[length + 1]());
    std::memcpy(copy.get(), p, length);
    value = std::move(copy);
    return static_cast<short>(length + 1);
}

// Cuts towards zero, 2.9 to 2 and -2.9 to -2. The limits are tested first because casting a double
// outside the range of int32_t is undefined.
int32_t Dcm_TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
