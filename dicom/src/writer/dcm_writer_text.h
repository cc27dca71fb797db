// The small helpers the writer's rooms share: a header field as a text, the values of a text of
// the reader's form, the modality block an image's header fills, and the writer's information
// message.
#pragma once

#include <Dicom/dcm_struct.h>
#include <StdForms/std_dialogs.h>

#include <cstring>
#include <string>
#include <vector>

namespace dcm_writer {

inline void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

inline std::string Text(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}
template <size_t N>
std::string Text(const char (&field)[N]) {
    return Text(field, N);
}

// The values of a text of the reader's form (joined by '\\').
inline std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values(1);
    for (const char c : text) {
        if (c == '\\')
            values.emplace_back();
        else
            values.back().push_back(c);
    }
    return values;
}

// Whether the header's own modality block is this modality's (the blocks share their memory).
inline bool Section(const DCM_HEADER& h, const char* modality) {
    return (h.bitField & 0x4) != 0 && Text(h.modality) == modality;
}

}  // namespace dcm_writer
