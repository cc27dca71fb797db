// Fourier operations on two images: the phase and magnitude differences of their spectra, and the
// image rebuilt from a spectrum given as two images (real and imaginary parts, or phase and
// modulus). Conventions as IPG_FFT_ONE_INPUT: sizes powers of two of at least 4, all three images of
// one size, else false with the output untouched; values in double, stored through SetValue.
#pragma once

#include <Pixelmill/ipg_processing.h>

class IPG_FFT_TWO_INPUTS : public IPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    // ImaIn = first, InSecond = second, ImaOut = output, then SetDefaultParameters.
    IPG_FFT_TWO_INPUTS(DCM_STRUCT* first, DCM_STRUCT* second, DCM_STRUCT* output);
    // A fresh base: nothing of the source is copied.
    IPG_FFT_TWO_INPUTS(const IPG_FFT_TWO_INPUTS&) : IPG_TWO_INPUTS_ONE_OUTPUT() {}
    ~IPG_FFT_TWO_INPUTS() = default;

    // Tools 1300.
    void SetDefaultParameters() { Tools = 1300; }

    // 1300 GetPhaseDifference, 1301 GetInverseFromRealImag, 1302 GetInverseFromPhaseModule, 1303
    // GetMagnitudeDifference; any other code: false at once, no message, output untouched.
    [[nodiscard]] bool Apply();

    // Centred angle of F1 x conj(F2) (atan2; 0 where both parts vanish), in degrees, precision 100.
    // The spectra are those of the stored integers.
    [[nodiscard]] bool GetPhaseDifference();
    // Centred |F1| - |F2|, precision 10.
    [[nodiscard]] bool GetMagnitudeDifference();
    // Real part of the inverse transform of the spectrum (ImaIn, InSecond) read as real values
    // (stored / precision) in the transform's own layout (zero frequency at (0, 0)), stored at the
    // output's precision (unchanged).
    [[nodiscard]] bool GetInverseFromRealImag();
    // The same with the spectrum given as phase in radians (ImaIn) and modulus (InSecond).
    [[nodiscard]] bool GetInverseFromPhaseModule();

  private:
    template <typename F>
    [[nodiscard]] bool WriteDifference(short precision, F f);
    [[nodiscard]] bool Inverse(bool polar);
};
