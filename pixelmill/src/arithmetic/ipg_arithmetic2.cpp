/*
 * Combines two images of equal size into a third, pixel by pixel. Apply selects the operation from
 * Tools; sums, differences and their squared forms share the loop in Combine, while absolute
 * difference, division, logarithmic and optimal difference have loops of their own. Each operation
 * starts with CheckImages and ends in ApplyModeToOutImage. Input values above IPG_MAX_VALUE are
 * mostly kept out of the arithmetic, and the pixel then receives one of its two inputs instead.
 * The loops that work on raw buffers use one running index, which is why the size check has to
 * come first.
 */
#include <Pixelmill/ipg_arithmetic2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Only the upper side is tested: IPG_MAX_VALUE itself and all negative values count as ordinary.
bool Beyond(int32_t v) {
    return v > IPG_MAX_VALUE;
}

// Takes 64 bits so that a result can be checked before it is narrowed to a stored pixel.
bool Fits(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

IPG_ARITHMETIC2::IPG_ARITHMETIC2(DCM_STRUCT* a, DCM_STRUCT* b) : IPG_ARITHMETIC2(a, b, nullptr) {}

IPG_ARITHMETIC2::IPG_ARITHMETIC2() {
    SetDefaultParameters();
}

IPG_ARITHMETIC2::IPG_ARITHMETIC2(DCM_STRUCT* a, DCM_STRUCT* b, DCM_STRUCT* mask) {
    SetImaIn(a);
    SetInSecond(b);
    SetRoi(mask);
    SetDefaultParameters();
}

// Only the two thresholds come from the source; the base part is default-constructed, so images
// have to be set on the copy.
IPG_ARITHMETIC2::IPG_ARITHMETIC2(const IPG_ARITHMETIC2& source)
    : IPG_TWO_INPUTS_ONE_OUTPUT(), ThresholdMin(source.ThresholdMin), ThresholdMax(source.ThresholdMax) {}

IPG_ARITHMETIC2::~IPG_ARITHMETIC2() {
    ThresholdMin = -1;
    ThresholdMax = -1;
}

void IPG_ARITHMETIC2::SetDefaultParameters() {
    Tools = 303;
    Mode = IPG_MODE_RESCALE;
    // A value of -1 in either threshold switches the band off, so -1 cannot serve as a real bound.
    ThresholdMin = -1;
    ThresholdMax = -1;
}

bool IPG_ARITHMETIC2::Apply() {
    switch (Tools) {
        case 300: return MakeLogDifferenceImage();
        case 301: return MakeOptimalDifferenceImage(OptimalMethod);
        case 302: return MakeSumImage();
        case 303: return MakeDifferenceImage();
        case 304: return MakeAbsoluteSubstraction();
        case 305: return DivideImage();
        default: return false;
    }
}

// Reports a missing output with a message, but returns false silently when sizes differ.
bool IPG_ARITHMETIC2::CheckImages() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    return Ipg_SameSize(ImaIn, InSecond) && Ipg_SameSize(ImaIn, ImaOut);
}

// Each pixel starts as the larger input and is replaced by the rule's result only if both inputs
// are ordinary, the mask admits it and the result fits 32 bits. The band argument lets a caller
// opt in to the thresholds; of the callers here only the difference does.
template <typename Rule>
bool IPG_ARITHMETIC2::Combine(Rule rule, bool band) {
    if (!CheckImages()) return false;
    const int32_t* pa = ImaIn->Data->GetIDataAddress();
    const int32_t* pb = InSecond->Data->GetIDataAddress();
    int32_t* po = ImaOut->Data->GetIDataAddress();
    const unsigned int cols = ImaIn->Data->GetNbOfCols();
    const unsigned int rows = ImaIn->Data->GetNbOfRows();
    const bool useBand = band && ThresholdMin != -1 && ThresholdMax != -1;
    // The two bounds are fed differently: lo takes computed results only, while hi also takes the
    // fallback values. If no pixel is computed, IPG_MAX_VALUE is recorded as the minimum.
    int32_t lo = IPG_MAX_VALUE;
    int32_t hi = -IPG_MAX_VALUE;
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const int32_t a = pa[i];
            const int32_t b = pb[i];
            int32_t v = std::max(a, b);
            if (!Beyond(a) && !Beyond(b) && (Roi == nullptr || Ipg_InMask(Roi, x, y))) {
                // Working in 64 bits lets an oversized result be noticed instead of wrapping: a
                // sum of squares of 2500000000 fails Fits, and the larger input stays.
                const int64_t r = rule(static_cast<int64_t>(a), static_cast<int64_t>(b));
                if (Fits(r)) {
                    v = static_cast<int32_t>(r);
                    lo = std::min(lo, v);
                }
            }
            hi = std::max(hi, v);
            po[i] = v;
            // Both bounds are exclusive and apply to each input, inside the mask or not. With
            // thresholds 10 and 100 the pair (50, 60) keeps its result, while (50, 100) becomes 0.
            // The recorded range was updated before this step, so the zeros do not enter it.
            if (useBand && (a >= ThresholdMax || b >= ThresholdMax || a <= ThresholdMin || b <= ThresholdMin))
                po[i] = 0;
        }
    }
    ImaOut->Data->SetMin(lo);
    ImaOut->Data->SetMax(hi);
    return ApplyModeToOutImage();
}

bool IPG_ARITHMETIC2::MakeDifferenceImage() {
    return Combine([](int64_t a, int64_t b) { return a - b; }, true);
}

bool IPG_ARITHMETIC2::MakeSumImage() {
    return Combine([](int64_t a, int64_t b) { return a + b; }, false);
}

// Apply has no Tools number for this operation or for the difference of squares; callers invoke
// them directly.
bool IPG_ARITHMETIC2::MakeSumSquaredImages() {
    return Combine([](int64_t a, int64_t b) { return a * a + b * b; }, false);
}

bool IPG_ARITHMETIC2::MakeDifferenceSquaredImages() {
    return Combine([](int64_t a, int64_t b) { return a * a - b * b; }, false);
}

// Unlike Combine, this loop does not consult the mask, and its fallback is the smaller input
// rather than the larger.
bool IPG_ARITHMETIC2::MakeAbsoluteSubstraction() {
    if (!CheckImages()) return false;
    const int32_t* pa = ImaIn->Data->GetIDataAddress();
    const int32_t* pb = InSecond->Data->GetIDataAddress();
    int32_t* po = ImaOut->Data->GetIDataAddress();
    const size_t n = ImaIn->Data->GetSize();
    const bool useBand = ThresholdMin != -1 && ThresholdMax != -1;
    int32_t lo = IPG_MAX_VALUE;
    // Absolute differences cannot be negative, so the maximum can start at 0.
    int32_t hi = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t a = pa[i];
        const int32_t b = pb[i];
        // One operand is widened before subtracting: -2147483648 and 1 are 2147483649 apart, which
        // would overflow 32 bits and is then refused by Fits.
        const int64_t d = std::llabs(static_cast<int64_t>(a) - b);
        if (Beyond(a) || Beyond(b) || !Fits(d)) {
            po[i] = std::min(a, b);
            hi = std::max(hi, po[i]);
            continue;
        }
        int32_t v = static_cast<int32_t>(d);
        // Blanking comes before the bounds are updated, so here the zeros do count in the recorded
        // range.
        if (useBand && (a >= ThresholdMax || b >= ThresholdMax || a <= ThresholdMin || b <= ThresholdMin))
            v = 0;
        po[i] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    ImaOut->Data->SetMin(lo);
    ImaOut->Data->SetMax(hi);
    return ApplyModeToOutImage();
}

// Integer division that drops the fraction: 7 / 2 gives 3 and -7 / 2 gives -3. The mask changes
// the fallback: without one, a zero divisor or an unsuitable quotient gives 0; with one, a pixel
// that cannot be divided or lies outside receives the larger input.
bool IPG_ARITHMETIC2::DivideImage() {
    if (!CheckImages()) return false;
    const int32_t* pa = ImaIn->Data->GetIDataAddress();
    const int32_t* pb = InSecond->Data->GetIDataAddress();
    int32_t* po = ImaOut->Data->GetIDataAddress();
    const unsigned int cols = ImaIn->Data->GetNbOfCols();
    const unsigned int rows = ImaIn->Data->GetNbOfRows();
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const int64_t a = pa[i];
            const int64_t b = pb[i];
            if (Roi == nullptr) {
                // Division in 64 bits matters for -2147483648 / -1, whose quotient 2147483648 does
                // not fit a stored pixel.
                const int64_t q = b == 0 ? 0 : a / b;
                po[i] = q >= DCM_BINARY_VALUE || !Fits(q) ? 0 : static_cast<int32_t>(q);
            } else if (!Beyond(pa[i]) && !Beyond(pb[i]) && b != 0 && Ipg_InMask(Roi, x, y) && Fits(a / b)) {
                po[i] = static_cast<int32_t>(a / b);
            } else {
                po[i] = std::max(pa[i], pb[i]);
            }
        }
    }
    ImaOut->Data->SetMinMax();
    return ApplyModeToOutImage();
}

bool IPG_ARITHMETIC2::MakeLogDifferenceImage() {
    if (!CheckImages()) return false;
    DCM_DATA& out = *ImaOut->Data;
    const DCM_DATA& da = *ImaIn->Data;
    const DCM_DATA& db = *InSecond->Data;
    const unsigned int cols = da.GetNbOfCols();
    const unsigned int rows = da.GetNbOfRows();
    // Thousandths of decades: the output stores its values at precision 1000, then reads them back
    // at precision 1. SetValue saturates 1000 x max(a, b) of values beyond the ordinary range.
    out.SetPrecision(1000);
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x) {
            const int32_t a = da.GetValue(x, y);
            const int32_t b = db.GetValue(x, y);
            if (!Beyond(a) && !Beyond(b) && (Roi == nullptr || Ipg_InMask(Roi, x, y))) {
                // Raising inputs to at least 1 gives zero and negative values a logarithm of 0.
                // For a = 1000 and b = 10 the difference is 2 decades, stored as 2000.
                const double la = std::log10(static_cast<double>(std::max(a, 1)));
                const double lb = std::log10(static_cast<double>(std::max(b, 1)));
                out.SetValue(x, y, la - lb);
            } else {
                out.SetValue(x, y, static_cast<double>(std::max(a, b)));
            }
        }
    }
    out.SetPrecision(1);
    out.SetMinMax();
    return ApplyModeToOutImage();
}

bool IPG_ARITHMETIC2::MakeOptimalDifferenceImage(int method) {
    if (!CheckImages()) return false;
    // With a mask the method is ignored and a single formula is used; without one, only methods 0
    // and 1 exist.
    if (Roi == nullptr && method != 0 && method != 1) return false;
    const DCM_DATA& da = *ImaIn->Data;
    const DCM_DATA& db = *InSecond->Data;
    const double M1 = da.GetMax();
    const double m1 = da.GetMin();
    const double M2 = db.GetMax();
    const double m2 = db.GetMin();
    const double M = std::max(M1, M2);
    const int32_t* pa = da.GetIDataAddress();
    const int32_t* pb = db.GetIDataAddress();
    int32_t* po = ImaOut->Data->GetIDataAddress();
    const unsigned int cols = da.GetNbOfCols();
    const unsigned int rows = da.GetNbOfRows();
    // Halves round away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    const auto round = [](double v) { return v >= 0.0 ? std::trunc(v + 0.5) : -std::trunc(-v + 0.5); };
    int32_t lo = IPG_MAX_VALUE;
    int32_t hi = -IPG_MAX_VALUE;
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const int32_t ia = pa[i];
            const int32_t ib = pb[i];
            int32_t v = std::max(ia, ib);
            bool computed = false;
            if (!Beyond(ia) && !Beyond(ib) && (Roi == nullptr || Ipg_InMask(Roi, x, y))) {
                const double a = ia;
                const double b = ib;
                double value = 0.0;
                if (Roi != nullptr) {
                    // L is the slope of the logarithm between the two values. Equal inputs would
                    // give 0 / 0, so a constant replaces it; both terms then cancel and the result
                    // is 0 whatever L is. For a = 100 and b = 200, L is about 0.00693, the
                    // exponentials are 0.5 and 0.25, and the value is -0.25 M.
                    const double L = ia == ib ? 0.009 : (std::log(a) - std::log(b)) / (a - b);
                    value = M * (1.0 - std::exp(-L * a)) - M * (1.0 - std::exp(-L * b));
                } else if (method == 0) {
                    // Squaring gives negative inputs a logarithm too and doubles the slope for
                    // positive ones. For a = 100 and b = 200, L is about 0.01386 and the value is
                    // 12.5 - 25 = -12.5.
                    const double L = ia == ib ? 0.009 : (std::log(b * b) - std::log(a * a)) / (b - a);
                    value = b * std::exp(-L * b) - a * std::exp(-L * a);
                } else if (ia <= 500 && ib <= 500) {
                    const double L = ia == ib ? 0.009 : (std::log(a) - std::log(b)) / (a - b);
                    value = 1024.0 * (1.0 - std::exp(-L * a)) - 1024.0 * (1.0 - std::exp(-L * b));
                } else {
                    // Reached when either input exceeds 500. Each image is scaled by its own
                    // recorded range to 0..1024 and rounded before subtracting: 1000 in 0..2000
                    // gives 512, 750 in 0..1000 gives 768, so the value is -256.
                    value = round(1024.0 * (a - m1) / (M1 - m1)) - round(1024.0 * (b - m2) / (M2 - m2));
                }
                computed = Ipg_RoundToStored(value, v);
            }
            // As in Combine, pixels that were not computed can raise the maximum but not lower the
            // minimum.
            if (computed) lo = std::min(lo, v);
            hi = std::max(hi, v);
            po[i] = v;
        }
    }
    ImaOut->Data->SetMin(lo);
    ImaOut->Data->SetMax(hi);
    return ApplyModeToOutImage();
}
