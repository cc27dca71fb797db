/*
 * Remaps the values of one image into another of the same size: it keeps a range and zeroes the
 * rest, stretches the recorded range, takes absolute values, or copies. Apply checks the images,
 * clears the output and then follows Tools. The three operations check the images again through
 * HasImages, so they can also be called directly, but the output is then not cleared first. That
 * matters because the masked loop and the stretch both leave some positions unwritten.
 */
#include <Pixelmill/ipg_change_dynamic.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

IPG_CHANGE_DYNAMIC::IPG_CHANGE_DYNAMIC(DCM_STRUCT* input, DCM_STRUCT* output) {
    SetImaIn(input);
    SetImaOut(output);
    Tools = 301;
}

IPG_CHANGE_DYNAMIC::IPG_CHANGE_DYNAMIC(const IPG_CHANGE_DYNAMIC& source) : IPG_ONE_INPUT_ONE_OUTPUT() {
    SetImaIn(source.GetImaIn());
    SetImaOut(source.GetImaOut());
    Tools = source.Tools;
    LimitInf = static_cast<float>(source.GetLimitInf());
    LimitSup = static_cast<float>(source.GetLimitSup());
}

// Drops the fraction, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0 and 1e10 gives 2147483647;
// without these limits the cast to int would be undefined. Clamping is done in double because
// float cannot represent 2147483647 exactly.
int IPG_CHANGE_DYNAMIC::Truncate(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(static_cast<double>(std::trunc(v)), -2147483648.0, 2147483647.0));
}

bool IPG_CHANGE_DYNAMIC::HasImages() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    return Ipg_SameSize(ImaIn, ImaOut);
}

bool IPG_CHANGE_DYNAMIC::Apply() {
    if (Ipg_Pixels(ImaOut) == nullptr || Ipg_Pixels(ImaIn) == nullptr) return false;
    if (!Ipg_SameSize(ImaIn, ImaOut)) {
        Ipg_Message(IPG_MSG_SIZES_DIFFER);
        return false;
    }
    // Positions that an operation skips keep this 0. Input and output must not share pixels, or
    // the source would be wiped before it is read.
    ImaOut->Data->Init(0.0);
    switch (Tools) {
        case 300: return GetCutImage();
        case 301: return GetRedynImage();
        case 303: return GetAbsoluteImage();
        // Other Tools values copy the stored integers unchanged and ignore the mask.
        default: {
            DCM_DATA& out = *ImaOut->Data;
            std::memcpy(out.GetIDataAddress(), ImaIn->Data->GetIDataAddress(),
                        out.GetSize() * sizeof(int32_t));
            out.SetMinMax();
            return true;
        }
    }
}

namespace {

// rule(v) for every position the mask admits (any non-zero mask value); others are not written.
template <typename Rule>
void ForMasked(const DCM_STRUCT* in, DCM_STRUCT* out, const DCM_STRUCT* mask, Rule rule) {
    const DCM_DATA& src = *in->Data;
    DCM_DATA& dst = *out->Data;
    const unsigned int cols = src.GetNbOfCols();
    const unsigned int rows = src.GetNbOfRows();
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x) {
            // No mask admits each position, whereas a mask without pixel data admits none.
            if (mask != nullptr && (!mask->Data || mask->Data->GetValue(x, y) == 0)) continue;
            rule(x, y, src.GetValue(x, y), dst);
        }
    }
    dst.SetMinMax();
}

}  // namespace

bool IPG_CHANGE_DYNAMIC::GetCutImage() {
    if (!HasImages()) return false;
    const double precision = ImaIn->Data->GetPrecision();
    const float lo = LimitInf;
    const float hi = LimitSup;
    ForMasked(ImaIn, ImaOut, Roi, [&](unsigned int x, unsigned int y, int32_t v, DCM_DATA& out) {
        // Values above the ordinary range bypass the limits and are passed on as stored.
        if (v > IPG_MAX_VALUE) {
            out.SetValue(x, y, v);
            return;
        }
        const float r = static_cast<float>(v / precision);
        // Limits are inclusive and compared on the real scale: at precision 10 a stored 255 is
        // 25.5 and survives limits 20 to 30, while 350 is 35 and becomes 0.
        if (lo <= r && r <= hi) {
            out.SetValue(x, y, r);
        } else {
            out.SetValue(x, y, int32_t{0});
        }
    });
    return true;
}

bool IPG_CHANGE_DYNAMIC::GetAbsoluteImage() {
    if (!HasImages()) return false;
    ForMasked(ImaIn, ImaOut, Roi, [](unsigned int x, unsigned int y, int32_t v, DCM_DATA& out) {
        // The most negative integer has no positive counterpart in 32 bits, so it is left
        // unchanged.
        const bool flip = v < 0 && v != std::numeric_limits<int32_t>::min();
        out.SetValue(x, y, flip ? -v : v);
    });
    return true;
}

// Maps the recorded minimum to lo and the recorded maximum to lo + hi, in stored units. With lo =
// 100, hi = 1000 and a range of 0 to 200, the value 100 becomes 600. The mask is not consulted.
bool IPG_CHANGE_DYNAMIC::GetRedynImage() {
    if (!HasImages()) return false;
    const DCM_DATA& in = *ImaIn->Data;
    DCM_DATA& out = *ImaOut->Data;
    const int64_t minimum = in.GetMin();
    const int64_t maximum = in.GetMax();
    const short p = in.GetPrecision();
    const auto scaled = [p](float limit) {
        const double v = std::trunc(static_cast<double>(limit) * p);
        return std::isnan(v) ? 0.0 : std::clamp(v, -2147483648.0, 2147483647.0);
    };
    const double lo = scaled(LimitInf);
    const double hi = scaled(LimitSup);
    out.SetPrecision(p);
    const double span = static_cast<double>(maximum - minimum);
    // A flat recorded range has no stretch: every value maps to lo.
    const auto map = [&](int64_t g) {
        int32_t v = 0;
        const double x = span == 0.0 ? lo : lo + hi * static_cast<double>(g - minimum) / span;
        // A result that cannot be stored saturates towards its sign.
        if (!Ipg_RoundToStored(x, v))
            v = x > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
        return v;
    };
    const int32_t* src = in.GetIDataAddress();
    int32_t* dst = out.GetIDataAddress();
    const size_t n = in.GetSize();
    std::vector<int32_t> table;
    // A table pays off only when it needs no more entries than there are pixels: 262144 pixels
    // with a span of 4095 need 4096 entries. The order test comes first because a negative span
    // would turn huge when cast to unsigned.
    if (maximum >= minimum && static_cast<uint64_t>(maximum - minimum) < n) {
        table.resize(static_cast<size_t>(maximum - minimum + 1));
        for (size_t i = 0; i < table.size(); ++i) table[i] = map(minimum + static_cast<int64_t>(i));
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t g = src[i];
        // Skipped pixels keep what the output already held, which is 0 when the call came through
        // Apply.
        if (g > IPG_MAX_VALUE) continue;
        // Pixels outside the recorded range would index past the table, so they are mapped one by
        // one.
        if (!table.empty() && g >= minimum && g <= maximum) {
            dst[i] = table[static_cast<size_t>(g - minimum)];
        } else {
            dst[i] = map(g);
        }
    }
    out.SetMinMax();
    return true;
}
