// IPG_FFT_TWO_INPUTS: each spectrum is transformed once and combined coefficient by coefficient.
#include <Pixelmill/ipg_fft_one_input.h>
#include <Pixelmill/ipg_fft_two_inputs.h>

#include <cmath>

IPG_FFT_TWO_INPUTS::IPG_FFT_TWO_INPUTS(DCM_STRUCT* first, DCM_STRUCT* second, DCM_STRUCT* output) {
    ImaIn = first;
    InSecond = second;
    ImaOut = output;
    SetDefaultParameters();
}

bool IPG_FFT_TWO_INPUTS::Apply() {
    switch (Tools) {
        case 1300: return GetPhaseDifference();
        case 1301: return GetInverseFromRealImag();
        case 1302: return GetInverseFromPhaseModule();
        case 1303: return GetMagnitudeDifference();
        default: return false;
    }
}

template <typename F>
bool IPG_FFT_TWO_INPUTS::WriteDifference(short precision, F f) {
    // All three images must share one size, because a single x, y pair addresses both spectra and
    // the output in the loop below.
    if (!Ipg_SameSize(ImaIn, InSecond) || !Ipg_SameSize(ImaIn, ImaOut)) return false;
    IPG_SPECTRUM a, b;
    // Both loads and transforms finish before the output is touched, so a failure here leaves the
    // output image as it was.
    if (!a.Load(ImaIn) || !b.Load(InSecond) || !a.Transform(1) || !b.Transform(1)) return false;
    DCM_DATA& out = *ImaOut->Data;
    out.SetPrecision(precision);
    a.ForEachTiled(
        [&](unsigned int x, unsigned int y) { out.SetValue(x, y, f(a.Centred(x, y), b.Centred(x, y))); });
    out.SetMinMax();
    return true;
}

bool IPG_FFT_TWO_INPUTS::GetPhaseDifference() {
    return WriteDifference(100, [](const MTH_COMPLEX& p, const MTH_COMPLEX& q) {
        // n and d are the imaginary and real parts of p times the conjugate of q, so one atan2
        // gives the phase of p minus that of q, already wrapped to -180..180 degrees. For p = i
        // and q = 1, n = 1 and d = 0 give 90.
        const double n = p.im * q.re - p.re * q.im;
        const double d = p.re * q.re + p.im * q.im;
        return (n == 0.0 && d == 0.0) ? 0.0 : std::atan2(n, d) * (180.0 / 3.14159265358979323846);
    });
}

bool IPG_FFT_TWO_INPUTS::GetMagnitudeDifference() {
    return WriteDifference(10, [](const MTH_COMPLEX& p, const MTH_COMPLEX& q) {
        // The result is signed: p = 3 + 4i and q = 1 give 5 - 1 = 4, and swapping the inputs gives
        // -4.
        return std::sqrt(p.re * p.re + p.im * p.im) - std::sqrt(q.re * q.re + q.im * q.im);
    });
}

bool IPG_FFT_TWO_INPUTS::Inverse(bool polar) {
    if (!Ipg_SameSize(ImaIn, ImaOut)) return false;
    IPG_SPECTRUM s;
    if (!(polar ? s.LoadPolar(ImaIn, InSecond) : s.LoadReal(ImaIn, InSecond)) || !s.Transform(-1))
        return false;
    s.WriteRealParts(ImaOut);
    return true;
}

bool IPG_FFT_TWO_INPUTS::GetInverseFromRealImag() {
    return Inverse(false);
}

bool IPG_FFT_TWO_INPUTS::GetInverseFromPhaseModule() {
    return Inverse(true);
}
