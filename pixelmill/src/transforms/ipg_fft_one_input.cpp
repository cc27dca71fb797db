// IPG_FFT_ONE_INPUT and the working spectrum shared with the two-image operations.
#include <Maths/mth_fft.h>
#include <Pixelmill/ipg_fft_one_input.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool PowerOfTwoAtLeast4(unsigned int n) {
    // A power of two has a single bit set, so n & (n - 1) is 0: 8 & 7 gives 0, 12 & 11 gives 8.
    // The upper bound keeps the size within the int that Transform casts it to.
    return n >= 4 && n <= (1u << 30) && (n & (n - 1)) == 0;
}

// atan2 with 0 where both parts vanish (atan2(+-0, -0) would give +-pi).
double Angle(double im, double re) {
    return (im == 0.0 && re == 0.0) ? 0.0 : std::atan2(im, re);
}

}  // namespace

bool Ipg_FourierSize(const DCM_STRUCT* image) {
    return Ipg_Pixels(image) != nullptr && PowerOfTwoAtLeast4(image->Data->GetNbOfCols()) &&
           PowerOfTwoAtLeast4(image->Data->GetNbOfRows());
}

// ==== the working spectrum ====

bool IPG_SPECTRUM::Allocate(const DCM_STRUCT* image) {
    if (!Ipg_FourierSize(image)) return false;
    cols = image->Data->GetNbOfCols();
    rows = image->Data->GetNbOfRows();
    try {
        data.resize(static_cast<size_t>(cols) * rows);
        columns.resize(cols);
    } catch (const std::bad_alloc&) {
        // Both vectors are emptied so that Transform refuses to run on a half-built spectrum.
        data.clear();
        columns.clear();
        return false;
    }
    // The spectrum is one block stored column after column, with a pointer to the start of each
    // column for Mth_FFT2D. The pointers must be rebuilt after each resize, since the block may
    // have moved.
    for (unsigned int u = 0; u < cols; ++u) columns[u] = data.data() + static_cast<size_t>(u) * rows;
    return true;
}

bool IPG_SPECTRUM::Load(const DCM_STRUCT* image) {
    if (!Allocate(image)) return false;
    const int32_t* p = image->Data->GetIDataAddress();
    ForEachTiled([&](unsigned int x, unsigned int y) {
        // The image is stored row by row, the spectrum column by column, so the copy also swaps
        // the storage order.
        At(x, y) = MTH_COMPLEX(static_cast<double>(p[static_cast<size_t>(y) * cols + x]), 0.0);
    });
    return true;
}

bool IPG_SPECTRUM::LoadReal(const DCM_STRUCT* real, const DCM_STRUCT* imag) {
    // The sizes are compared first because Allocate looks only at the first image.
    if (!Ipg_SameSize(real, imag) || !Allocate(real)) return false;
    for (unsigned int y = 0; y < rows; ++y)
        for (unsigned int x = 0; x < cols; ++x)
            At(x, y) = MTH_COMPLEX(real->Data->GetValueReal(x, y), imag->Data->GetValueReal(x, y));
    return true;
}

bool IPG_SPECTRUM::LoadPolar(const DCM_STRUCT* phase, const DCM_STRUCT* modulus) {
    if (!Ipg_SameSize(phase, modulus) || !Allocate(phase)) return false;
    for (unsigned int y = 0; y < rows; ++y)
        for (unsigned int x = 0; x < cols; ++x) {
            const double phi = phase->Data->GetValueReal(x, y);
            const double rho = modulus->Data->GetValueReal(x, y);
            // The phase is taken in radians: modulus 2 with phase pi/2 gives a real part of about
            // 0 and an imaginary part of 2.
            At(x, y) = MTH_COMPLEX(rho * std::cos(phi), rho * std::sin(phi));
        }
    return true;
}

bool IPG_SPECTRUM::Transform(int direction) {
    // The list of columns is empty before a successful allocation and after a failed one; both
    // cases return false. The callers here pass 1 for forward and -1 for inverse.
    return !columns.empty() &&
           Mth_FFT2D(columns.data(), static_cast<int>(cols), static_cast<int>(rows), direction);
}

void IPG_SPECTRUM::WriteRealParts(DCM_STRUCT* out) const {
    // Imaginary parts are dropped. The output must have the size of the spectrum, which Forward
    // has checked for the filters.
    ForEachTiled([&](unsigned int x, unsigned int y) { out->Data->SetValue(x, y, At(x, y).re); });
}

// ==== IPG_FFT_ONE_INPUT ====

IPG_FFT_ONE_INPUT::IPG_FFT_ONE_INPUT(DCM_STRUCT* input, DCM_STRUCT* output) {
    ImaIn = input;
    ImaOut = output;
    SetDefaultParameters();
}

// Only Threshold is taken from the source; the base part is default-constructed, not copied.
IPG_FFT_ONE_INPUT::IPG_FFT_ONE_INPUT(const IPG_FFT_ONE_INPUT& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(), Threshold(source.Threshold) {}

void IPG_FFT_ONE_INPUT::SetDefaultParameters() {
    Tools = 1210;
    Threshold = 0;
}

bool IPG_FFT_ONE_INPUT::Apply() {
    switch (Tools) {
        case 1202: return FourierLowPass();
        case 1203: return FourierHighPass();
        case 1210: return GetReal();
        case 1211: return GetImaginary();
        case 1212: return GetPhaseDeg();
        case 1213: return GetPhaseRad();
        case 1216: return GetModule();
        default: return false;
    }
}

bool IPG_FFT_ONE_INPUT::Forward(IPG_SPECTRUM& spectrum) const {
    // Filter and WriteCentred write to ImaOut at the spectrum's coordinates, so its size must
    // match before anything is loaded.
    if (!Ipg_SameSize(ImaIn, ImaOut)) return false;
    return spectrum.Load(ImaIn) && spectrum.Transform(1);
}

template <typename F>
bool IPG_FFT_ONE_INPUT::WriteCentred(short precision, bool recomputeRange, F f) {
    IPG_SPECTRUM s;
    // The output is touched only after the transform has succeeded, so a failure here leaves
    // ImaOut as it was.
    if (!Forward(s)) return false;
    DCM_DATA& out = *ImaOut->Data;
    out.SetPrecision(precision);
    s.ForEachTiled([&](unsigned int x, unsigned int y) { out.SetValue(x, y, f(s.Centred(x, y))); });
    if (recomputeRange) {
        // The range depends on the stored pixels, so it is recomputed after the last one is
        // written.
        out.SetMinMax();
    }
    return true;
}

bool IPG_FFT_ONE_INPUT::GetReal() {
    return WriteCentred(10, false, [](const MTH_COMPLEX& c) { return c.re; });
}

bool IPG_FFT_ONE_INPUT::GetImaginary() {
    return WriteCentred(10, false, [](const MTH_COMPLEX& c) { return c.im; });
}

bool IPG_FFT_ONE_INPUT::GetPhaseDeg() {
    return WriteCentred(100, true, [](const MTH_COMPLEX& c) { return Angle(c.im, c.re) * (180.0 / kPi); });
}

bool IPG_FFT_ONE_INPUT::GetPhaseRad() {
    return WriteCentred(100, true, [](const MTH_COMPLEX& c) { return Angle(c.im, c.re); });
}

bool IPG_FFT_ONE_INPUT::GetModule() {
    return WriteCentred(10, true, [](const MTH_COMPLEX& c) { return std::sqrt(c.re * c.re + c.im * c.im); });
}

bool IPG_FFT_ONE_INPUT::FourierLowPass() {
    return Filter(true);
}

bool IPG_FFT_ONE_INPUT::FourierHighPass() {
    return Filter(false);
}

bool IPG_FFT_ONE_INPUT::Filter(bool lowPass) {
    if (!Ipg_FourierSize(ImaIn)) return false;
    const unsigned int N = ImaIn->Data->GetNbOfCols();
    const unsigned int M = ImaIn->Data->GetNbOfRows();
    // The limits keep the unsigned subtractions below from wrapping: the low pass needs T up to
    // half a side, the high pass up to a full side. An 8 x 8 image allows 4 and 8.
    const unsigned int limit = lowPass ? std::min(N, M) / 2 : std::min(N, M);
    if (Threshold < 0 || static_cast<unsigned int>(Threshold) > limit) return false;
    IPG_SPECTRUM s;
    if (!Forward(s)) return false;
    const unsigned int T = static_cast<unsigned int>(Threshold);
    const MTH_COMPLEX zero;
    if (lowPass) {
        // Without centring, the high frequencies lie in the middle of each axis. Threshold is half
        // the width of the removed band: M = 8 and T = 2 clear rows 2 to 5 and keep 0, 1, 6 and 7.
        // T = 0 removes nothing, and the largest T clears the whole spectrum.
        for (unsigned int u = 0; u < N; ++u)
            for (unsigned int v = M / 2 - T; v < M / 2 + T; ++v) s.At(u, v) = zero;
        for (unsigned int u = N / 2 - T; u < N / 2 + T; ++u)
            for (unsigned int v = 0; v < M; ++v) s.At(u, v) = zero;
    } else {
        // The low frequencies sit in the four corners, so a T x T block is cleared in each. T = 1
        // already removes the constant term at (0, 0), and with it the mean of the image.
        for (unsigned int i = 0; i < T; ++i)
            for (unsigned int j = 0; j < T; ++j) {
                s.At(i, j) = zero;
                s.At(N - T + i, M - T + j) = zero;
                s.At(N - T + i, j) = zero;
                s.At(i, M - T + j) = zero;
            }
    }
    if (!s.Transform(-1)) return false;
    // The cleared zones are not symmetric, for instance row 2 without its mirror 6 in the low-pass
    // case, so the inverse may have imaginary parts; only the real ones are stored.
    s.WriteRealParts(ImaOut);
    return true;
}
