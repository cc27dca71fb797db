// The pixel plan of a save: what the pixel data written become (the matrix's values or the
// caller's 16-bit samples, in 8 or 16 bits, colour as 8-bit RGB), their range and the rescale pair
// written with them.
#pragma once

#include <Dicom/dcm_struct.h>

#include <cstdint>
#include <string>

namespace dcm_writer {

// What the pixel data of Save become: the bytes (or the caller's 16-bit samples, written as they
// are) and the description that tells their truth.
struct PixelPlan {
    std::string bytes;
    const int16_t* source16 = nullptr;
    size_t sourceCount = 0;
    int bitsAllocated = 16;
    int bitsStored = 16;
    int samples = 1;
    bool rgb = false;
    bool monochrome1 = false;
    int pixelRepresentation = 0;
    int64_t smallest = 0;
    int64_t largest = 0;
    unsigned int rows = 0;
    unsigned int columns = 0;
    int frames = 1;
    double intercept = 0.0;
    double slope = 1.0;
};

// The pixel data of a save from the matrix's values (samples null) or from the caller's signed
// 16-bit samples less base, with the description that tells their truth. False, after a message,
// for values that do not fit or a depth that cannot be written.
bool PlanPixels(const DCM_HEADER& h, const DCM_DATA& data, PixelPlan& plan, const int16_t* samples,
                int32_t base);

// Whether the values planned keep the stored range of a source whose pixels had bitsStored bits
// in that representation (0 unsigned, 1 signed): grey values in the same representation, none
// beyond what those bits hold, so that what described the source's values (a window) still does.
bool WithinStoredRange(const PixelPlan& plan, int bitsStored, int representation);

}  // namespace dcm_writer
