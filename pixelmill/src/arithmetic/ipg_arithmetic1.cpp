/*
 * Computes one output image pixel by pixel from one input image, an optional mask and, for some
 * operations, the constant Variable. Apply picks the operation from Tools and hands ApplyReal a
 * small function that returns the new value and the guard to test. The absolute value has its own
 * loop over stored integers. Pixels outside the mask, and pixels whose result is refused, receive
 * their input value. Both loops end in ApplyModeToOutImage, whose result becomes the return value.
 */
#include <Pixelmill/ipg_arithmetic1.h>

#include <cmath>
#include <limits>

namespace {

// Guarded values above this are refused. Its negative stands in for the logarithm of inputs within
// 0.001 of zero.
constexpr double kLimit = 16777216.0;  // 2^24
constexpr double kPi = 3.14159265358979323846;

// What the guard lets through: r itself (true) or the input v (false).
enum class Guard { None, Result, Input };

}  // namespace

IPG_ARITHMETIC1::IPG_ARITHMETIC1(DCM_STRUCT* image) : IPG_ARITHMETIC1(image, nullptr) {}

IPG_ARITHMETIC1::IPG_ARITHMETIC1(DCM_STRUCT* image, DCM_STRUCT* mask) {
    SetImaIn(image);
    SetRoi(mask);
    SetDefaultParameters();
}

// Only Variable is taken from the source; the base part starts from its own default constructor.
IPG_ARITHMETIC1::IPG_ARITHMETIC1(const IPG_ARITHMETIC1& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(), Variable(source.Variable) {}

void IPG_ARITHMETIC1::SetDefaultParameters() {
    Tools = 200;
    Variable = 200.0f;
}

// The function sees real values, not stored integers, and runs only where the mask admits the
// pixel. The caller supplies the message because operations differ in the text they report when
// there is no output.
template <typename Function>
bool IPG_ARITHMETIC1::ApplyReal(Function function, const char* noOutputText) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(noOutputText);
        return false;
    }
    if (Ipg_Pixels(ImaIn) == nullptr) return false;
    const DCM_DATA& in = *ImaIn->Data;
    DCM_DATA& out = *ImaOut->Data;
    const double precision = out.GetPrecision();
    const unsigned int cols = in.GetNbOfCols();
    const unsigned int rows = in.GetNbOfRows();
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x) {
            const double v = in.GetValueReal(x, y);
            double written = v;
            if (Roi == nullptr || Ipg_InMask(Roi, x, y)) {
                const auto [r, guard] = function(v);
                // Guard::Input judges the operand: the square root of 20000000 is only about 4472,
                // yet the pixel keeps 20000000 because the input exceeds 16777216.
                const double tested = guard == Guard::Input ? v : r;
                // The range test uses the output's precision: at precision 1000 a result of
                // 3000000 would need 3000000000, which no 32-bit integer holds, so the input value
                // is written instead.
                const double stored = r * precision;
                const bool inRange = stored >= -2147483648.0 && stored < 2147483648.0;  // NaN fails
                // The guard is one-sided: large negative results pass as long as they fit the
                // stored range.
                if (inRange && (guard == Guard::None || tested <= kLimit)) written = r;
            }
            out.SetValue(x, y, written);
        }
    }
    return ApplyModeToOutImage();
}

bool IPG_ARITHMETIC1::Abs() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    // One index walks both raw buffers, so their sizes must agree before the loop starts.
    if (!Ipg_SameSize(ImaIn, ImaOut)) return false;
    const int32_t* src = ImaIn->Data->GetIDataAddress();
    DCM_DATA& out = *ImaOut->Data;
    int32_t* dst = out.GetIDataAddress();
    const unsigned int cols = out.GetNbOfCols();
    const unsigned int rows = out.GetNbOfRows();
    size_t i = 0;
    for (unsigned int y = 0; y < rows; ++y) {
        for (unsigned int x = 0; x < cols; ++x, ++i) {
            const int32_t v = src[i];
            // The most negative integer has no absolute value: it is kept.
            const bool rule =
                (Roi == nullptr || Ipg_InMask(Roi, x, y)) && v != std::numeric_limits<int32_t>::min();
            dst[i] = rule && v < 0 ? -v : v;
        }
    }
    out.SetMinMax();
    // Widened to 64 bits because the distance between two 32-bit extremes can overflow. A range of
    // 0 to 255 gives 256.
    out.SetDynMax(static_cast<unsigned int>(static_cast<int64_t>(out.GetMax()) - out.GetMin() + 1));
    return ApplyModeToOutImage();
}

bool IPG_ARITHMETIC1::Apply() {
    struct Outcome {
        double r;
        Guard guard;
    };
    const double k = Variable;
    switch (Tools) {
        case 200:
            return ApplyReal([k](double v) { return Outcome{v + k, Guard::Result}; }, IPG_MSG_NO_OUTPUT);
        case 201:
            return ApplyReal([k](double v) { return Outcome{v * k, Guard::None}; }, IPG_MSG_NO_OUTPUT_ASCII);
        case 202: return Abs();
        case 203: return ApplyReal([](double v) { return Outcome{v * v, Guard::Result}; }, IPG_MSG_NO_OUTPUT);
        case 204:
            return ApplyReal([](double v) { return Outcome{std::sqrt(v), Guard::Input}; }, IPG_MSG_NO_OUTPUT);
        case 205:
            // Refused before the loop, so a divisor this close to zero leaves the output
            // untouched.
            if (std::fabs(k) < 0.001) {
                Ipg_Message(IPG_MSG_DIVISION_BY_ZERO);
                return false;
            }
            return ApplyReal([k](double v) { return Outcome{v / k, Guard::None}; }, IPG_MSG_NO_OUTPUT_ASCII);
        case 206:
            return ApplyReal(
                [k](double v) {
                    double r = 1.0;
                    // The magnitude is raised and the sign of v put back: v = -3 with k = 2 gives
                    // about -9. Zero is handled apart because its logarithm is infinite; it stays
                    // 0 for each non-zero k, while k = 0 gives 1 everywhere.
                    if (k != 0.0) r = v == 0.0 ? 0.0 : std::copysign(std::exp(k * std::log(std::fabs(v))), v);
                    return Outcome{r, Guard::Result};
                },
                IPG_MSG_NO_OUTPUT);
        case 207:
            return ApplyReal(
                [](double v) {
                    // Inputs below -0.001 yield NaN, which the range test refuses, so they stay as
                    // they are.
                    return Outcome{std::fabs(v) < 0.001 ? -kLimit : std::log10(v), Guard::Result};
                },
                IPG_MSG_NO_OUTPUT);
        case 208:
            return ApplyReal(
                [](double v) {
                    return Outcome{std::fabs(v) < 0.001 ? -kLimit : std::log(v), Guard::Result};
                },
                IPG_MSG_NO_OUTPUT);
        case 209:
            return ApplyReal(
                [](double v) {
                    // Ten to the power v: 3 gives about 1000, while 8 gives about 100000000, above
                    // the guard, so the pixel keeps 8.
                    return Outcome{v == 0.0 ? 1.0 : std::exp(std::log(10.0) * v), Guard::Result};
                },
                IPG_MSG_NO_OUTPUT);
        case 210:
            return ApplyReal([](double v) { return Outcome{std::exp(v), Guard::Result}; }, IPG_MSG_NO_OUTPUT);
        case 211:
            return ApplyReal(
                [](double v) {
                    return Outcome{v * kPi / 180.0, Guard::None};
                },
                IPG_MSG_NO_OUTPUT);
        case 212:
            return ApplyReal(
                [](double v) {
                    return Outcome{v * 180.0 / kPi, Guard::None};
                },
                IPG_MSG_NO_OUTPUT);
        default: return false;
    }
}
