// Fourier transforms of one image: the real part, imaginary part, phase or modulus of its 2D
// discrete Fourier transform, centred (zero frequency at (N/2, M/2)), and ideal low- and high-pass
// filters applied in the frequency domain.
//
// Conventions of every operation:
// - The input's stored integers enter the transform (its precision is not applied); values are
//   unnormalised: a constant image of stored value c gives c x N x M at the centre.
// - The spectrum is held as one contiguous block indexed [column][row] (the layout Mth_FFT2D takes),
//   allocated per run and released before Apply returns.
// - An input and an output of the same size, both sizes powers of two of at least 4, are required;
//   anything else gives false with the output untouched (no message).
// - Results are computed in double and stored through DCM_DATA::SetValue (value x precision,
//   truncated toward zero, saturated at the 32-bit pixel range).
#pragma once

#include <Maths/mth_complex.h>
#include <Pixelmill/ipg_processing.h>

#include <vector>

// The working spectrum of one image: N columns of M complex values in one block, with the column
// pointers Mth_FFT2D takes.
class IPG_SPECTRUM {
  public:
    // c[x][y] = (stored integer at (x, y), 0).
    [[nodiscard]] bool Load(const DCM_STRUCT* image);
    // c[x][y] = (real value of real, real value of imag) (stored value / precision).
    [[nodiscard]] bool LoadReal(const DCM_STRUCT* real, const DCM_STRUCT* imag);
    // c[x][y] = (rho cos phi, rho sin phi): phi the real value of phase in radians, rho that of modulus.
    [[nodiscard]] bool LoadPolar(const DCM_STRUCT* phase, const DCM_STRUCT* modulus);
    // Each Load is false (nothing loaded) for a missing image, sizes not accepted by
    // Ipg_FourierSize, or two images of different sizes.

    // Mth_FFT2D over the block (1 forward unnormalised, -1 inverse normalised by 1 / (N M)).
    [[nodiscard]] bool Transform(int direction);
    MTH_COMPLEX& At(unsigned int u, unsigned int v) { return data[static_cast<size_t>(u) * rows + v]; }
    const MTH_COMPLEX& At(unsigned int u, unsigned int v) const {
        return data[static_cast<size_t>(u) * rows + v];
    }
    // The coefficient that the centring puts at position (x, y): quadrants exchanged diagonally
    // (the sizes are powers of two, so the wrap is a mask).
    const MTH_COMPLEX& Centred(unsigned int x, unsigned int y) const {
        return At((x + cols / 2) & (cols - 1), (y + rows / 2) & (rows - 1));
    }
    unsigned int Cols() const { return cols; }
    unsigned int Rows() const { return rows; }
    // Writes the real parts to the same positions of the output through SetValue (output precision).
    void WriteRealParts(DCM_STRUCT* out) const;
    // f(x, y) for every position of the image. Image rows and spectrum columns cross each other,
    // both with power-of-two strides: small square tiles keep both sides of the exchange in the
    // first-level cache.
    template <typename F>
    void ForEachTiled(F f) const {
        constexpr unsigned int kTile = 8;
        for (unsigned int y0 = 0; y0 < rows; y0 += kTile)
            for (unsigned int x0 = 0; x0 < cols; x0 += kTile) {
                // Sizes of 4 are shorter than a tile.
                const unsigned int x1 = x0 + kTile < cols ? x0 + kTile : cols;
                const unsigned int y1 = y0 + kTile < rows ? y0 + kTile : rows;
                for (unsigned int x = x0; x < x1; ++x)
                    for (unsigned int y = y0; y < y1; ++y) f(x, y);
            }
    }

  private:
    [[nodiscard]] bool Allocate(const DCM_STRUCT* image);
    std::vector<MTH_COMPLEX> data;
    std::vector<MTH_COMPLEX*> columns;
    unsigned int cols = 0;
    unsigned int rows = 0;
};

// Both sizes of the image powers of two of at least 4 (the transform's lengths), pixels present.
bool Ipg_FourierSize(const DCM_STRUCT* image);

class IPG_FFT_ONE_INPUT : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    IPG_FFT_ONE_INPUT(DCM_STRUCT* input, DCM_STRUCT* output);
    // A fresh base (Tools 0, no images) with the source's threshold only.
    IPG_FFT_ONE_INPUT(const IPG_FFT_ONE_INPUT& source);
    ~IPG_FFT_ONE_INPUT() = default;

    // Tools 1210, Threshold 0.
    void SetDefaultParameters();
    void SetThreshold(const int t) { Threshold = t; }
    int GetThreshold() const { return Threshold; }

    // 1202 FourierLowPass, 1203 FourierHighPass, 1210 GetReal, 1211 GetImaginary, 1212 GetPhaseDeg,
    // 1213 GetPhaseRad, 1216 GetModule; any other code: false at once, no message, output untouched.
    [[nodiscard]] bool Apply();

    // Ideal low-pass on the uncentred spectrum: frequencies whose row index lies in M/2 - T .. M/2 +
    // T - 1 or column index in N/2 - T .. N/2 + T - 1 are zeroed; the real part of the inverse is
    // stored at the output's precision (unchanged). False for T outside 0 .. min(N, M) / 2.
    [[nodiscard]] bool FourierLowPass();
    // Ideal high-pass: the four T x T corner blocks of the uncentred spectrum (frequencies -T .. T - 1
    // along both axes, the zero frequency included) are zeroed. False for T outside 0 .. min(N, M).
    [[nodiscard]] bool FourierHighPass();
    // Centred real / imaginary part, output precision 10.
    [[nodiscard]] bool GetReal();
    [[nodiscard]] bool GetImaginary();
    // Centred phase atan2(imaginary, real) in (-180, 180] degrees / (-pi, pi] radians (0 where both
    // parts are 0), output precision 100: the real value read back is the angle in its unit.
    [[nodiscard]] bool GetPhaseDeg();
    [[nodiscard]] bool GetPhaseRad();
    // Centred modulus, output precision 10.
    [[nodiscard]] bool GetModule();

  private:
    // Checks the images and transforms the input forward into spectrum.
    [[nodiscard]] bool Forward(IPG_SPECTRUM& spectrum) const;
    // Writes f(centred coefficient) for every pixel at the precision, then the range recomputed when
    // asked (else the running range of SetValue).
    template <typename F>
    [[nodiscard]] bool WriteCentred(short precision, bool recomputeRange, F f);
    [[nodiscard]] bool Filter(bool lowPass);

    int Threshold = 0;
};
