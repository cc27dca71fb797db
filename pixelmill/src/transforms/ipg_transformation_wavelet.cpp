// Wavelet compression of IPG_TRANSFORMATION (code 604).
#include <Pixelmill/ipg_transformation.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

// The orthonormal Daubechies filters (published coefficients, sum sqrt 2), index 0 unused.
const float kDaub4[5] = {0.0f, 0.4829629131445341f, 0.8365163037378079f, 0.2241438680420134f,
                         -0.1294095225512604f};
// The filter def_pwt loads on each call. The taps sit at 1 to 12, which is the index range its
// inner loop runs over.
const float kDaub12[13] = {0.0f,
                           0.111540743350f,
                           0.494623890398f,
                           0.751133908021f,
                           0.315250351709f,
                           -0.226264693965f,
                           -0.129766867567f,
                           0.097501605587f,
                           0.027522865530f,
                           -0.031582039318f,
                           0.000553842201f,
                           0.004777257511f,
                           -0.001077301085f};
const float kDaub20[21] = {0.0f,
                           0.026670057901f,
                           0.188176800078f,
                           0.527201188932f,
                           0.688459039454f,
                           0.281172343661f,
                           -0.249846424327f,
                           -0.195946274377f,
                           0.127369340336f,
                           0.093057364604f,
                           -0.071394147166f,
                           -0.029457536822f,
                           0.033212674059f,
                           0.003606553567f,
                           -0.010733175483f,
                           0.001395351747f,
                           0.001992405295f,
                           -0.000685856695f,
                           -0.000116466855f,
                           0.000093588670f,
                           -0.000013264203f};

// The four taps of kDaub4 again, in double and counted from 0, so that Wavelet_Doub4 works without
// rounding to float.
constexpr double C0 = 0.4829629131445341;
constexpr double C1 = 0.8365163037378079;
constexpr double C2 = 0.2241438680420134;
constexpr double C3 = -0.1294095225512604;

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, 6 & 5 is 4. Zero would pass that test, hence
// the separate n > 0.
bool IsPowerOfTwo(long long n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Drops the fraction toward zero (-2.9 becomes -2) and clamps to the int32_t range, because
// converting an out-of-range double or a NaN is undefined.
int32_t TruncStored(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

}  // namespace

// Returns a static table of n + 1 entries that the caller must not free, or null for a length
// without a table.
const float* IPG_TRANSFORMATION::DaubechiesFilter(short n) {
    switch (n) {
        case 4: return kDaub4;
        case 12: return kDaub12;
        case 20: return kDaub20;
        default: return nullptr;
    }
}

// Selects the filter pair that def_pwt reads from the members. An unknown length returns early and
// leaves the previous selection in place.
void IPG_TRANSFORMATION::def_pwtset(short n) {
    const float* table = DaubechiesFilter(n);
    if (table == nullptr) return;
    FilterSize = n;
    SmoothCoef = table;
    DetailBuffer.assign(static_cast<size_t>(n) + 1, 0.0f);
    // Points into DetailBuffer, so it has to be refreshed after each assign, which may move the
    // storage.
    DetailCoef = DetailBuffer.data();
    float sign = -1.0f;
    for (int k = 1; k <= n; ++k) {
        // The detail filter is the smooth one reversed with alternating signs: for four taps
        // S1..S4 it becomes S4, -S3, S2, -S1, which matches the signs in Wavelet_Doub4.
        DetailCoef[n + 1 - k] = sign * SmoothCoef[k];
        sign = -sign;
    }
    // Shifts the taps back by half their number, -6 for 12 taps, so that the filter straddles the
    // sample pair instead of starting at it.
    SmoothOffset = DetailOffset = static_cast<short>(-(n / 2));
}

// One forward step in place: the first half of a receives the smoothed values, the second half the
// details. Negative directions are refused, and a is untouched whenever false is returned.
bool IPG_TRANSFORMATION::Wavelet_Doub4(double* a, int n, short direction) {
    if (a == nullptr || n < 4 || n % 2 != 0 || direction < 0) return false;
    std::vector<double> work;
    try {
        work.assign(static_cast<size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int h = n / 2;
    const double root2 = std::sqrt(2.0);
    for (int i = 0; i < h; ++i) {
        const double a0 = a[2 * i];
        const double a1 = a[2 * i + 1];
        // The remainder wraps the last pair to the start of the line: for n = 8 and i = 3, indices
        // 8 and 9 become 0 and 1.
        const double a2 = a[(2 * i + 2) % n];
        const double a3 = a[(2 * i + 3) % n];
        work[i] = C0 * a0 + C1 * a1 + C2 * a2 + C3 * a3;
        // The extra root2 cancels the division below, so details keep their orthonormal scale
        // while the smooth half is divided. As the taps sum to root2, a constant line of 10 stays
        // 10 in the smooth half and gives details of about 0.
        work[i + h] = root2 * (C3 * a0 - C2 * a1 + C1 * a2 - C0 * a3);
    }
    for (int k = 0; k < n; ++k) a[k] = work[k] / root2;
    return true;
}

// Same layout and refusals as Wavelet_Doub4, but with 12 taps and power-of-two lengths only. It
// reselects the filter first, so an earlier def_pwtset choice is replaced even if the arguments
// are then refused. Here both halves are divided by root2.
bool IPG_TRANSFORMATION::def_pwt(double* a, int n, short direction) {
    def_pwtset(12);
    if (a == nullptr || n < 4 || !IsPowerOfTwo(n) || direction < 0) return false;
    std::vector<double> work;
    try {
        work.assign(static_cast<size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const long long mask = n - 1;
    const int h = n / 2;
    // A multiple of n that keeps the index positive before masking: for n = 8, i = 0, k = 1 it is
    // 96 - 6 + 2 = 92, and 92 & 7 = 4, which is -4 wrapped.
    const long long base = static_cast<long long>(FilterSize) * n;
    for (int i = 0; i < n - 1; i += 2) {
        const int j = i / 2;
        for (int k = 1; k <= FilterSize; ++k) {
            work[j] += SmoothCoef[k] * a[(i + base + SmoothOffset + k + 1) & mask];
            work[j + h] += DetailCoef[k] * a[(i + base + DetailOffset + k + 1) & mask];
        }
    }
    const double root2 = std::sqrt(2.0);
    for (int k = 0; k < n; ++k) a[k] = work[k] / root2;
    return true;
}

// Transforms data in place, one dimension after another, with the first dimension contiguous in
// memory. For a row-major image that means all rows, then all columns. Dimensions of 4 or less are
// skipped.
bool IPG_TRANSFORMATION::WaveletnD(double* data, const int* lengths, short dimensions, int stop,
                                   short method) {
    if (data == nullptr || lengths == nullptr || dimensions <= 0) return false;
    size_t total = 1;
    for (short d = 0; d < dimensions; ++d) {
        if (lengths[d] <= 0) return false;
        total *= static_cast<size_t>(lengths[d]);
    }
    std::vector<double> buffer;
    try {
        buffer.assign(total, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t stride = 1;
    for (short d = 0; d < dimensions; ++d) {
        const size_t n = static_cast<size_t>(lengths[d]);
        if (n > 4) {
            // i2 walks over blocks and i1 over the lines inside a block. For the columns of a 256
            // x 256 image there is one block, 256 values of i1, and a step of 256 between samples.
            for (size_t i2 = 0; i2 < total; i2 += n * stride) {
                for (size_t i1 = 0; i1 < stride; ++i1) {
                    for (size_t k = 0; k < n; ++k) buffer[k] = data[i1 + i2 + k * stride];
                    // A length a step cannot take (odd, below 4, or not a power of two for the long
                    // filter) leaves the line as it is.
                    for (long long t = static_cast<long long>(n); t > stop; t >>= 1) {
                        if (method == 0) {
                            static_cast<void>(Wavelet_Doub4(buffer.data(), static_cast<int>(t), 1));
                        } else {
                            static_cast<void>(def_pwt(buffer.data(), static_cast<int>(t), 1));
                        }
                    }
                    // Magnitudes are stored, so signs are lost: the next dimension works on
                    // absolute values, and the result cannot be inverted exactly.
                    for (size_t k = 0; k < n; ++k) data[i1 + i2 + k * stride] = std::fabs(buffer[k]);
                }
            }
        }
        // Must also grow for a skipped dimension, since it is the memory distance between
        // neighbours in the next one.
        stride *= n;
    }
    return true;
}

// Runs the transform from ImaIn into ImaOut. Both images must be square, equal in size and a power
// of two wide; otherwise it returns false with ImaOut unchanged.
bool IPG_TRANSFORMATION::ApplyWavelet() {
    if (Ipg_Pixels(ImaOut) == nullptr || Ipg_Pixels(ImaIn) == nullptr) return false;
    if (WaveletLevel < 2) return false;
    const int n = ImaOut->Data->GetNbOfCols();
    const int m = ImaOut->Data->GetNbOfRows();
    // The transform takes the array as n x n and its steps wrap with a power-of-two mask.
    if (n != m || !IsPowerOfTwo(n) || !Ipg_SameSize(ImaIn, ImaOut)) return false;
    // WaveletLevel acts as a reduction ratio, not a number of steps: 256 / 4 = 64 lets the steps
    // at 256 and 128 run, leaving 64 smooth values at the front of each line.
    const int stop = n / WaveletLevel;
    std::vector<double> data;
    std::vector<int> lengths;
    try {
        data.assign(static_cast<size_t>(n) * static_cast<size_t>(m), 0.0);
        lengths.assign(2, n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const DCM_DATA& in = *ImaIn->Data;
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) data[static_cast<size_t>(y) * n + x] = in.GetValueReal(x, y);
    if (!WaveletnD(data.data(), lengths.data(), 2, stop, WaveletMethod)) return false;
    DCM_DATA& out = *ImaOut->Data;
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) out.SetValue(x, y, TruncStored(data[static_cast<size_t>(y) * n + x]));
    return true;
}

// Runs ApplyWavelet, which overwrites ImaOut, then copies its top-left corner, where the smooth
// values of both directions gather, into a new image owned by the caller. Null means failure,
// including a WaveletLevel larger than the image width.
std::unique_ptr<DCM_STRUCT> IPG_TRANSFORMATION::GetCompressedImage() {
    if (!ApplyWavelet()) return nullptr;
    const int n = ImaOut->Data->GetNbOfCols();
    const int m = ImaOut->Data->GetNbOfRows();
    const int n2 = n / WaveletLevel;
    const int m2 = m / WaveletLevel;
    if (n2 <= 0 || m2 <= 0) return nullptr;
    auto image =
        std::make_unique<DCM_STRUCT>(static_cast<unsigned int>(n2), static_cast<unsigned int>(m2), nullptr);
    if (!image->Data || image->GetHeaderAddress() == nullptr || ImaOut->GetHeaderAddress() == nullptr)
        return nullptr;
    DCM_HEADER* header = image->GetHeaderAddress();
    *header = *ImaOut->GetHeaderAddress();
    // One ratio serves both axes because ApplyWavelet accepts square images only. The pixels grow
    // as their number shrinks: 256 to 64 columns turns a pixel size of 0.5 into 2.
    const int ratio = n / n2;
    header->colPixelSize *= ratio;
    header->rowPixelSize *= ratio;
    // The copied header still carries the full dimensions, so they are replaced after the copy.
    header->nbOfCols = static_cast<int16_t>(n2);
    header->nbOfRows = static_cast<int16_t>(m2);
    DCM_DATA& dst = *image->Data;
    const DCM_DATA& src = *ImaOut->Data;
    dst.SetPrecision(src.GetPrecision());
    for (int y = 0; y < m2; ++y)
        for (int x = 0; x < n2; ++x) dst.SetValue(x, y, src.GetValue(x, y));
    dst.SetMinMax();
    return image;
}
