// Small readers shared by the evidential session's sources: images of a series by slice, pixels
// and named drawn objects, each safe on a missing image, matrix or object list.
#pragma once

#include <Session/ses_evidentialsegmentationsession.h>

#include <cstdint>

namespace ses_evidential {

constexpr int32_t kBinaryMarker = 0x1000001;
inline const char* const kTemplateName = "DICOM_CLASS_TEMPLATE_OBJECT_QUORVEL";

// Image s of the series; null beyond it.
inline DCM_STRUCT* ImageAt(const EVIDENTIAL_SERIES& series, int s) {
    return s >= 0 && s < static_cast<int>(series.size()) ? series[static_cast<size_t>(s)] : nullptr;
}

// The stored value at column x, row y; 0 without image or pixels, or outside the matrix.
inline int32_t Pixel(const DCM_STRUCT* image, int x, int y) {
    return image != nullptr && image->Data && x >= 0 && y >= 0
               ? image->Data->GetValue(static_cast<unsigned>(x), static_cast<unsigned>(y))
               : 0;
}

// The first object of that exact name; null when none.
inline OBJ_OBJECT* FindObject(DCM_STRUCT* image, const char* name) {
    if (image == nullptr || !image->Objects) return nullptr;
    for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
        OBJ_OBJECT* o = image->Objects->GetAt(i);
        if (o != nullptr && o->GetName() == name) return o;
    }
    return nullptr;
}

}  // namespace ses_evidential
