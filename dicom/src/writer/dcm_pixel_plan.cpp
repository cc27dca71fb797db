// The pixel plan of a save: the bytes of the pixel data, their range and rescale.
#include "writer/dcm_pixel_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "writer/dcm_writer_text.h"

namespace dcm_writer {

namespace {

int BitsFor(int64_t lo, int64_t hi) {
    for (int n = 1; n < 32; ++n) {
        if (lo < 0) {
            if (lo >= -(int64_t{1} << (n - 1)) && hi < (int64_t{1} << (n - 1))) return n;
        } else if (hi < (int64_t{1} << n)) {
            return n;
        }
    }
    return 32;
}

// The description of integer pixel data of these extremes in plan.bitsAllocated bits; false, after
// a message, when they do not fit.
bool DescribeRange(const DCM_HEADER& h, int64_t lo, int64_t hi, PixelPlan& plan) {
    const int bits = plan.bitsAllocated;
    const bool fits = lo < 0 ? (lo >= -(int64_t{1} << (bits - 1)) && hi < (int64_t{1} << (bits - 1)))
                             : hi < (int64_t{1} << bits);
    if (!fits) {
        Inform("Pixel values from " + std::to_string(lo) + " to " + std::to_string(hi) + " do not fit in " +
               std::to_string(bits) + " bits: saving aborted.");
        return false;
    }
    // Signed pixels stay signed where their values allow it, though none is negative: their padding
    // value and window were given as signed ones.
    const bool signedFits = lo >= -(int64_t{1} << (bits - 1)) && hi < (int64_t{1} << (bits - 1));
    plan.pixelRepresentation = lo < 0 || (h.pixelRepresentation == 1 && signedFits) ? 1 : 0;
    plan.smallest = lo;
    plan.largest = hi;
    int stored = (h.bitFieldImageRepresentation & 0x20) ? h.bitsStored : bits;
    if (stored < 1 || stored > bits) stored = bits;
    plan.bitsStored =
        std::max(stored, BitsFor(plan.pixelRepresentation == 1 ? std::min<int64_t>(lo, -1) : lo, hi));
    return true;
}

// The rescale pair written with the stored values: the CT and PT blocks' own, a slope that maps
// nothing (zero, negative, not a number) as 1.
void PlanRescale(const DCM_HEADER& h, PixelPlan& plan) {
    if (Section(h, "CT")) {
        if (h.ct.bitField & 0x1000) plan.intercept = h.ct.rescaleIntercept;
        if (h.ct.bitField & 0x2000) plan.slope = h.ct.rescaleSlope;
    } else if (Section(h, "PT")) {
        if (h.pt.bitField & 0x100000) plan.intercept = h.pt.rescaleIntercept;
        if (h.pt.bitField & 0x200000) plan.slope = h.pt.rescaleSlope;
    }
    if (!(plan.slope > 0.0) || !std::isfinite(plan.slope)) plan.slope = 1.0;
}

// Pixel data of Save from the caller's signed 16-bit samples (rows x columns per frame): written
// as they are, so only their extremes are looked at, or less `base` (then copied). The same
// description as the matrix's values would get.
bool PlanSamples(const DCM_HEADER& h, PixelPlan& plan, const int16_t* samples, int32_t base) {
    if (h.bitsAllocated != 16) {
        Inform("Images of " + std::to_string(h.bitsAllocated) +
               " bits allocated cannot be saved from 16-bit samples: saving aborted.");
        return false;
    }
    plan.bitsAllocated = 16;
    plan.frames = h.multiFrame && h.nbOfFrames >= 2 ? h.nbOfFrames : 1;
    plan.monochrome1 = (h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 0;
    PlanRescale(h, plan);
    const size_t n = static_cast<size_t>(plan.rows) * plan.columns * static_cast<size_t>(plan.frames);
    int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
    if (n == 0) lo = hi = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (base == 0) {
        plan.source16 = samples;  // already the file's bytes
        plan.sourceCount = n;
        return DescribeRange(h, lo, hi, plan);
    }
#endif
    plan.bytes.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = samples[i] - base;
        plan.bytes[2 * i] = static_cast<char>(v & 0xFF);
        plan.bytes[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    return DescribeRange(h, int64_t{lo} - base, int64_t{hi} - base, plan);
}

}  // namespace

// Pixel data of Save: the matrix's values as they are, in 8 or 16 bits; packed colour matrices as
// 8-bit RGB. The matrix holds stored values (the loader delivers them unscaled and processing keeps
// them so), and the header's rescale pair is written with them unchanged: subtracting the intercept
// again would shift every Hounsfield value of a loaded CT by it. False, after a message, for values that do
// not fit or a depth that cannot be written.
bool PlanPixels(const DCM_HEADER& h, const DCM_DATA& data, PixelPlan& plan, const int16_t* samples,
                int32_t base) {
    plan.rows = data.GetNbOfRows();
    plan.columns = data.GetNbOfCols();
    if (samples != nullptr) return PlanSamples(h, plan, samples, base);
    std::vector<const int32_t*> frames;
    if (h.multiFrame && h.nbOfFrames >= 2) {
        const DCM_FRAME* block = data.GetFrameBlock();
        if (block == nullptr || block->GetNrOfFrames() < static_cast<unsigned int>(h.nbOfFrames) ||
            block->GetRows() != plan.rows || block->GetCols() != plan.columns) {
            Inform("The frames of the image do not match its size: saving aborted.");
            return false;
        }
        for (int f = 0; f < h.nbOfFrames; ++f)
            frames.push_back(block->GetFrames(static_cast<unsigned int>(f)));
    } else {
        frames.push_back(data.GetIDataAddress());
    }
    for (const int32_t* f : frames)
        if (f == nullptr) {
            Inform("The image holds no pixels: saving aborted.");
            return false;
        }
    plan.frames = static_cast<int>(frames.size());
    const size_t n = static_cast<size_t>(plan.rows) * plan.columns;

    if (data.GetRGB()) {
        plan.rgb = true;
        plan.samples = 3;
        plan.bitsAllocated = plan.bitsStored = 8;
        plan.bytes.resize(3 * n * frames.size());
        char* out = plan.bytes.data();
        for (const int32_t* f : frames)
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>(f[i]);
                *out++ = static_cast<char>(v & 0xFF);
                *out++ = static_cast<char>((v >> 8) & 0xFF);
                *out++ = static_cast<char>((v >> 16) & 0xFF);
            }
        return true;
    }

    plan.bitsAllocated = h.bitsAllocated;
    if (plan.bitsAllocated != 8 && plan.bitsAllocated != 16) {
        Inform("Images of " + std::to_string(plan.bitsAllocated) +
               " bits allocated cannot be saved: only 8 and 16 bits are written.");
        return false;
    }
    plan.monochrome1 = (h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 0;
    PlanRescale(h, plan);
    const size_t bytesPerValue = plan.bitsAllocated / 8;
    plan.bytes.resize(bytesPerValue * n * frames.size());
    char* out = plan.bytes.data();
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    // The extremes, then the low bytes of each value in file order: two plain loops the compiler
    // vectorises.
    for (const int32_t* f : frames) {
        int32_t frameLo = INT32_MAX, frameHi = INT32_MIN;
        for (size_t i = 0; i < n; ++i) {
            frameLo = std::min(frameLo, f[i]);
            frameHi = std::max(frameHi, f[i]);
        }
        lo = std::min<int64_t>(lo, frameLo);
        hi = std::max<int64_t>(hi, frameHi);
        if (bytesPerValue == 2) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            for (size_t i = 0; i < n; ++i) {
                const uint16_t v = static_cast<uint16_t>(f[i]);
                std::memcpy(out + 2 * i, &v, 2);
            }
#else
            for (size_t i = 0; i < n; ++i) {
                out[2 * i] = static_cast<char>(f[i] & 0xFF);
                out[2 * i + 1] = static_cast<char>((f[i] >> 8) & 0xFF);
            }
#endif
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(f[i] & 0xFF);
        }
        out += bytesPerValue * n;
    }
    if (n == 0) lo = hi = 0;
    return DescribeRange(h, lo, hi, plan);
}

bool WithinStoredRange(const PixelPlan& plan, int bitsStored, int representation) {
    if (plan.rgb || bitsStored < 1 || bitsStored > 32 || plan.pixelRepresentation != representation)
        return false;
    const int64_t lo = representation == 1 ? -(int64_t{1} << (bitsStored - 1)) : 0;
    const int64_t hi =
        representation == 1 ? (int64_t{1} << (bitsStored - 1)) - 1 : (int64_t{1} << bitsStored) - 1;
    return plan.smallest >= lo && plan.largest <= hi;
}

}  // namespace dcm_writer
