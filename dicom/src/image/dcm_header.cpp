// Texts of the header record.
#include <Dicom/dcm_header.h>

#include <cstring>

void Dcm_CopyText(char* field, size_t capacity, const char* text) {
    if (field == nullptr || capacity == 0) return;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > capacity - 1) {
        length = capacity - 1;
        // Step back over the continuation bytes of a character that would be cut.
        size_t start = length;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        length = start;
    }
    if (length > 0) std::memcpy(field, text, length);
    std::memset(field + length, 0, capacity - length);
}
