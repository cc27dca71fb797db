// Geometric transformations of an image into an output of the same size (translation, rotation
// about a centre, rigid transformation), a wavelet compression and a Hough transform for straight
// lines, all reached through one Apply.
//
// Geometric operations (600, 601, 603): each output pixel takes the stored value of one input
// pixel, found by mapping the output position back into the input and truncating to whole pixels;
// a source outside the input gives 0. Pixels above 2^24 (the binary marker) stay in place, and so
// do pixels outside a mask when one is given (a mask admits positions where it holds the marker).
// Values are moved as stored (never rescaled by a precision). The output is then adjusted by Mode.
// Without input pixels they return false and write nothing.
//
// Rotation angle unit: the rotation is by sin / cos of (Angle x 180 / 3.14) taken as radians.
// The registration code stores and hands over its angle parameter in that unit, so Angle is used
// exactly as the registration parameter vector holds it (it is not an angle in radians).
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <vector>

class IPG_TRANSFORMATION : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit IPG_TRANSFORMATION(DCM_STRUCT* image);
    IPG_TRANSFORMATION(DCM_STRUCT* image, DCM_STRUCT* mask);
    // A fresh base (Tools 0, no images, Mode 301) with Angle, enX, enY, WaveletLevel and
    // WaveletMethod copied; the centre and the operation code are not.
    IPG_TRANSFORMATION(const IPG_TRANSFORMATION& source);
    ~IPG_TRANSFORMATION() = default;

    // Angle pi, enX = enY = 0, WaveletLevel 2, WaveletMethod 0, Tools 601.
    void SetDefaultParameters();

    void SetCentre(const double x, const double y) {
        CentreX = x;
        CentreY = y;
    }
    double GetCentreX() const { return CentreX; }
    double GetCentreY() const { return CentreY; }
    void SetAngle(const double v) { Angle = v; }
    double GetAngle() const { return Angle; }
    void SetenX(const double v) { enX = v; }
    double GetenX() const { return enX; }
    void SetenY(const double v) { enY = v; }
    double GetenY() const { return enY; }
    void SetWaveletLevel(const short v) { WaveletLevel = v; }
    short GetWaveletLevel() const { return WaveletLevel; }
    void SetWaveletMethod(const short v) { WaveletMethod = v; }
    short GetWaveletMethod() const { return WaveletMethod; }
    // Stored only; no operation reads it.
    void SetWaveletRate(const short v) { WaveletRate = v; }

    // 600 Translation (enX, enY), 601 Rotation (Angle), 603 RigideTransformation (Angle, enX, enY),
    // 604 ApplyWavelet, 605 HoughTransformation; 602 and any other code: false, no message.
    [[nodiscard]] bool Apply();

    // Source (x - trunc(tx + 0.5), y - trunc(ty + 0.5)). "image de sortie non allouée" and false
    // without output.
    [[nodiscard]] bool Translation(double tx, double ty);
    // a = angle x 180 / 3.14 (as radians); dx = trunc(x - CentreX), dy = trunc(y - CentreY);
    // source (trunc(trunc(CentreX + 0.5) + cos a dx + sin a dy),
    //         trunc(trunc(CentreY + 0.5) - sin a dx + cos a dy)).
    // "Image de sortie non allouée" and false without output.
    [[nodiscard]] bool Rotation(double angle);
    // a, dx, dy as Rotation; source (trunc(cos a dx + sin a dy) + trunc(CentreX - tx),
    // trunc(-sin a dx + cos a dy) + trunc(CentreY - ty)). False without output, no message.
    [[nodiscard]] bool RigideTransformation(double angle, double tx, double ty);

    // --- wavelet compression (604) ---
    // Forward separable Daubechies transform of the N x N input (N a power of two, ImaOut of the
    // input's size) with WaveletLevel >= 2; the absolute coefficients, truncated, are written into
    // ImaOut as stored integers (saturated to 32 bits); ImaOut's range and precision are not
    // touched and no output mode is applied. False, nothing written, for other shapes or levels,
    // a missing image or an allocation failure.
    [[nodiscard]] bool ApplyWavelet();
    // Runs ApplyWavelet and returns the top-left (N / L) x (M / L) block of the output as a new
    // image with the output's header, pixel sizes multiplied by N / (N / L), its range recomputed;
    // null when ApplyWavelet fails.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetCompressedImage();
    // In-place forward transform of a multidimensional array (first dimension varying fastest),
    // dimension by dimension; along a dimension of length n > 4 each line is stepped while its
    // current length exceeds stop (the length halving at each step), then replaced by its absolute
    // values, so later dimensions transform absolute values. Dimensions of 4 or less are left.
    // Method 0 steps with Wavelet_Doub4, others with def_pwt. False for null data or lengths, a
    // length <= 0 or an allocation failure.
    [[nodiscard]] bool WaveletnD(double* data, const int* lengths, short dimensions, int stop, short method);
    // One forward Daubechies-4 step on a[0 .. n-1] (n even, periodic): smooth half / sqrt 2 first,
    // detail half after. False, a unchanged, when n < 4, n is odd or direction < 0 (no inverse).
    [[nodiscard]] bool Wavelet_Doub4(double* a, int n, short direction);
    // Selects the filter of n coefficients (4, 12 or 20) and derives its detail (quadrature mirror)
    // coefficients; another n keeps the previous filter.
    void def_pwtset(short n);
    // One forward step with the 12-coefficient filter on a[0 .. n-1] (n a power of two), periodic.
    // False, a unchanged, when n < 4, n is not a power of two or direction < 0.
    [[nodiscard]] bool def_pwt(double* a, int n, short direction);
    // The published orthonormal Daubechies filter of n coefficients (4, 12 or 20; sum sqrt 2),
    // indexed 1..n (index 0 holds 0); null for another n.
    static const float* DaubechiesFilter(short n);

    // --- Hough transform for straight lines (605) ---
    // Every pair of non-zero input pixels votes for its line (normal angle in the output's columns
    // over [-pi, pi), distance from the centre in its rows over [0, half diagonal)); the output is
    // the vote count scaled to 0..255; the lines of cells above 3/4 of the output maximum are drawn
    // into the input with the binary marker. False without output or input pixels; when no vote
    // lands in the accumulator (fewer than two points), the output is all 0, nothing is drawn,
    // and the result is false.
    [[nodiscard]] bool HoughTransformation();

  private:
    // The common frame of the three geometric operations: source.Row(y) then source.At(x, sx, sy)
    // give the source pixel of output (x, y).
    template <class Source>
    [[nodiscard]] bool MoveImage(Source source);

    short FilterSize = 0;
    short SmoothOffset = 0;
    short DetailOffset = 0;
    const float* SmoothCoef = nullptr;
    float* DetailCoef = nullptr;
    double CentreX = 0.0;
    double CentreY = 0.0;
    short WaveletLevel = 2;
    short WaveletMethod = 0;
    double Angle = 3.141592653589793;
    short WaveletRate = 0;
    double enX = 0.0;
    double enY = 0.0;
    // This object's own detail-coefficient buffer (indices 0..FilterSize).
    std::vector<float> DetailBuffer;
};
