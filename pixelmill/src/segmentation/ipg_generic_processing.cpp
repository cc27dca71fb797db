#include <Maths/mth_statistics.h>
#include <Pixelmill/ipg_generic_processing.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "framework/ipg_clones.h"

IPG_GENERIC_PROCESSING::IPG_GENERIC_PROCESSING(DCM_STRUCT* image) {
    SetImaIn(image);
    ResampleFactor = -1;
    SetDefaultParameters();
}

IPG_GENERIC_PROCESSING::IPG_GENERIC_PROCESSING(DCM_STRUCT* image, int factor) {
    SetImaIn(image);
    ResampleFactor = factor;
    SetDefaultParameters();
}

IPG_GENERIC_PROCESSING::IPG_GENERIC_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* mask) {
    SetImaIn(image);
    SetRoi(mask);
    ResampleFactor = -1;
    SetDefaultParameters();
}

IPG_GENERIC_PROCESSING::IPG_GENERIC_PROCESSING(const IPG_GENERIC_PROCESSING& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(),
      SeuilMin(source.SeuilMin),
      SeuilMax(source.SeuilMax),
      ResampleFactor(source.ResampleFactor),
      BinaryType(source.BinaryType),
      ThesholdType(source.ThesholdType),
      CheckIterative(source.CheckIterative) {}

void IPG_GENERIC_PROCESSING::SetDefaultParameters() {
    BinaryType = 1;
    ThesholdType = 1;
    SeuilMin = 0;
    SeuilMax = IPG_MAX_VALUE;
    Tools = 400;
    CheckIterative = false;
}

bool IPG_GENERIC_PROCESSING::Apply() {
    switch (Tools) {
        case 400: return MakeBinary(SeuilMin, BinaryType);
        case 401: return MakeBinary(SeuilMin, SeuilMax, BinaryType);
        case 402: return Resample();
        case 403: return DoubleThreshold(SeuilMin, SeuilMax, ThesholdType);
        case 404: return BinarizeByOtsu();
        default: return false;
    }
}

bool IPG_GENERIC_PROCESSING::CheckImages() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    return Ipg_SameSize(ImaIn, ImaOut);
}

namespace {

// Walks input and output in step; rule(v) gives the output value of an ordinary value inside the
// mask; other positions keep their stored value.
template <typename Rule>
void Threshold(const DCM_STRUCT* in, DCM_STRUCT* out, const DCM_STRUCT* mask, Rule rule) {
    const int32_t* src = in->Data->GetIDataAddress();
    int32_t* dst = out->Data->GetIDataAddress();
    const unsigned int cols = in->Data->GetNbOfCols();
    const unsigned int rows = in->Data->GetNbOfRows();
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const int32_t v = src[i];
            if (v > IPG_MAX_VALUE || (mask != nullptr && !Ipg_InMask(mask, x, y))) {
                dst[i] = v;
            } else {
                dst[i] = rule(v);
            }
        }
    }
    out->Data->SetMinMax();
}

// One output row of the halving: out[x] = the mean of the 2 x 2 block at 2x of rows a and b,
// truncated toward zero, as the 64-bit sum / 4 gives it; lo and hi are the plain minimum and
// maximum of the row, gathered in the same pass (so the output's range needs no second reading).
// Worked in 32 bits so that it vectorises: with q the sum of the four values' floor quarters and r
// that of their remainders (0..12), the sum is 4q + r, its floor quarter f = q + r / 4 (no
// intermediate leaves the 32-bit range), and the truncated quarter adds 1 to a negative f when r
// is no multiple of 4.
IPG_INTEGER_CLONES void HalvedRow(const int32_t* a, const int32_t* b, int32_t* out, size_t cols, int32_t& lo,
                                  int32_t& hi) {
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = std::numeric_limits<int32_t>::min();
    for (size_t x = 0; x < cols; ++x) {
        const int32_t v0 = a[2 * x], v1 = a[2 * x + 1], v2 = b[2 * x], v3 = b[2 * x + 1];
        const int32_t q = (v0 >> 2) + (v1 >> 2) + (v2 >> 2) + (v3 >> 2);
        const int32_t r = (v0 & 3) + (v1 & 3) + (v2 & 3) + (v3 & 3);
        const int32_t f = q + (r >> 2);
        const int32_t m = f + static_cast<int32_t>((f < 0) & ((r & 3) != 0));
        out[x] = m;
        low = std::min(low, m);
        high = std::max(high, m);
    }
    lo = low;
    hi = high;
}

// Truncated means of the f x f blocks of the first rows x cols output positions. F is the factor
// when known at compile time (the common reductions), 0 otherwise.
// With `range` (F == 2 only; the output rows are whole), the output's range is gathered there.
template <int F>
void BlockMeans(const int32_t* src, size_t srcCols, int32_t* dst, size_t dstCols, unsigned int cols,
                unsigned int rows, int factor, DCM_RANGE_SCAN* range = nullptr) {
    const unsigned int f = F != 0 ? F : static_cast<unsigned int>(factor);
    const int64_t area = static_cast<int64_t>(f) * f;
    if constexpr (F == 2) {
        // The common halving in one pass over each pair of rows. The plain bounds of the rows
        // whose values are all at most 2^24 give their range; other rows (the marker and larger
        // values follow their own rules) are scanned.
        int32_t plain[2] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
        for (unsigned int y = 0; y < rows; ++y) {
            const int32_t* a = src + static_cast<size_t>(y) * 2 * srcCols;
            int32_t* row = dst + static_cast<size_t>(y) * dstCols;
            int32_t lo = 0, hi = 0;
            HalvedRow(a, a + srcCols, row, cols, lo, hi);
            if (range == nullptr || cols == 0) continue;
            if (hi > IPG_MAX_VALUE) {
                range->Add(row, cols);
            } else {
                plain[0] = std::min(plain[0], lo);
                plain[1] = std::max(plain[1], hi);
            }
        }
        if (range != nullptr && plain[0] <= plain[1]) range->Add(plain, 2);
        return;
    }
    // Block sums of one output row, accumulated over the f input rows of the block.
    std::vector<int64_t> sums(cols);
    for (unsigned int y = 0; y < rows; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (unsigned int r = 0; r < f; ++r) {
            const int32_t* line = src + (static_cast<size_t>(y) * f + r) * srcCols;
            for (unsigned int x = 0; x < cols; ++x) {
                const int32_t* block = line + static_cast<size_t>(x) * f;
                int64_t s = 0;
                for (unsigned int c = 0; c < f; ++c) s += block[c];
                sums[x] += s;
            }
        }
        int32_t* row = dst + static_cast<size_t>(y) * dstCols;
        for (unsigned int x = 0; x < cols; ++x) row[x] = static_cast<int32_t>(sums[x] / area);
    }
}

}  // namespace

bool IPG_GENERIC_PROCESSING::MakeBinary(int threshold, short polarity) {
    if (!CheckImages()) return false;
    const int64_t pt = static_cast<int64_t>(polarity) * threshold;
    Threshold(ImaIn, ImaOut, Roi,
              [&](int32_t v) { return pt <= static_cast<int64_t>(polarity) * v ? DCM_BINARY_VALUE : 0; });
    return ApplyModeToOutImage();
}

bool IPG_GENERIC_PROCESSING::MakeBinary(int low, int high, short polarity) {
    if (!CheckImages()) return false;
    const int32_t inside = polarity == 1 ? DCM_BINARY_VALUE : 0;
    const int32_t outside = polarity == 1 ? 0 : DCM_BINARY_VALUE;
    Threshold(ImaIn, ImaOut, Roi, [&](int32_t v) { return low <= v && v <= high ? inside : outside; });
    return ApplyModeToOutImage();
}

bool IPG_GENERIC_PROCESSING::DoubleThreshold(int low, int high, short type) {
    if (!CheckImages()) return false;
    Threshold(ImaIn, ImaOut, Roi, [&](int32_t v) {
        if (low <= v && v <= high) return v;
        if (type == 1) return v < low ? low : high;
        return type == -1 ? 0 : DCM_BINARY_VALUE;
    });
    DCM_DATA& data = *ImaOut->Data;
    data.SetDynMax(static_cast<unsigned int>(static_cast<int64_t>(data.GetMax()) - data.GetMin() + 1));
    return ApplyModeToOutImage();
}

bool IPG_GENERIC_PROCESSING::Resample() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    const int f = ResampleFactor;
    if (f <= 0) {
        Ipg_Message(IPG_MSG_RESOLUTION);
        return false;
    }
    const int32_t* src = Ipg_Pixels(ImaIn);
    if (src == nullptr) return false;
    const unsigned int cols = ImaIn->Data->GetNbOfCols();
    const unsigned int rows = ImaIn->Data->GetNbOfRows();
    const unsigned int newCols = cols / static_cast<unsigned int>(f);
    const unsigned int newRows = rows / static_cast<unsigned int>(f);

    if (const DCM_HEADER* from = ImaIn->GetHeaderAddress()) {
        auto header = std::make_unique<DCM_HEADER>(*from);
        header->rowPixelSize *= f;
        header->colPixelSize *= f;
        header->nbOfRows = static_cast<int16_t>(newRows);
        header->nbOfCols = static_cast<int16_t>(newCols);
        // The output holds the one frame resampled (the one shown), not the source's frames.
        header->multiFrame = false;
        header->nbOfFrames = 1;
        ImaOut->SetHeader(std::move(header));
    }
    ImaOut->SetSourcePixelSpan(f, f);

    DCM_DATA& out = *ImaOut->Data;
    int32_t* dst = out.GetIDataAddress();
    const unsigned int outCols = std::min(newCols, out.GetNbOfCols());
    const unsigned int outRows = std::min(newRows, out.GetNbOfRows());
    // The halving gathers the output's range when it writes the whole output.
    DCM_RANGE_SCAN range;
    const bool whole = f == 2 && outCols == out.GetNbOfCols() && outRows == out.GetNbOfRows();
    switch (f) {
        case 2:
            BlockMeans<2>(src, cols, dst, out.GetNbOfCols(), outCols, outRows, f, whole ? &range : nullptr);
            break;
        case 3: BlockMeans<3>(src, cols, dst, out.GetNbOfCols(), outCols, outRows, f); break;
        case 4: BlockMeans<4>(src, cols, dst, out.GetNbOfCols(), outCols, outRows, f); break;
        default: BlockMeans<0>(src, cols, dst, out.GetNbOfCols(), outCols, outRows, f); break;
    }
    // The range is taken once: here when the mode needs it first, else by the mode itself.
    return SetRangeAndApplyMode(whole ? &range : nullptr);
}

bool IPG_GENERIC_PROCESSING::BinarizeByOtsu() {
    const int32_t* src = Ipg_Pixels(ImaIn);
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr || src == nullptr) return false;
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    if (!Ipg_SameSize(ImaIn, ImaOut)) return false;
    const unsigned int cols = ImaIn->Data->GetNbOfCols();
    const unsigned int rows = ImaIn->Data->GetNbOfRows();

    // The quantised values live in a work matrix, so the caller's input is left as it was.
    DCM_DATA work(cols, rows);
    int32_t* q = work.GetIDataAddress();
    if (q == nullptr) return false;
    const size_t n = work.GetSize();
    std::memcpy(q, src, n * sizeof(int32_t));
    work.SetMinMax();
    const int32_t top = work.GetMax();
    if (top > 256) {
        const int32_t d = top / 256 + 1;
        for (size_t i = 0; i < n; ++i) q[i] /= d;
        work.SetMinMax();
    }
    const int64_t m = work.GetMin();
    const int64_t bins = static_cast<int64_t>(work.GetMax()) - m + 1;
    std::vector<double> h;
    try {
        h.assign(static_cast<size_t>(bins), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        int64_t v = q[i];
        if (v < m || v >= m + bins) v = 0;  // outside the range counts as the value 0
        const int64_t b = v - m;
        if (b >= 0 && b < bins) h[static_cast<size_t>(b)] += 1.0;  // ...when 0 itself has a bin
    }
    const int64_t kStar = static_cast<int64_t>(Mth_OtsuThreshold(h, static_cast<double>(n)));
    int32_t* dst = ImaOut->Data->GetIDataAddress();
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const bool inside = Roi == nullptr || Ipg_InMask(Roi, x, y);
            dst[i] = inside && q[i] - m > kStar ? IPG_MAX_VALUE : 0;
        }
    }
    ImaOut->Data->SetMinMax();
    return ApplyModeToOutImage();
}
