// The wavelet operations of Pixelmill on one image: the multiscale gradient transform (moduli and
// angles per scale), the wavelet modulus maxima with their chains across scales and the Lipschitz
// exponents, the decimated discrete wavelet transform and the undecimated wavelet frame, and the
// wavelet-domain adaptive denoising.
//
// Conventions of the class:
// - Pixels enter as their stored integers (the precision is not applied). Only the denoising writes
//   an image (ImaOut); the other operations leave their results in the object.
// - Float buffers hold one value per pixel, row after row: pixel (x, y) at y x cols + x. Neighbour
//   arithmetic of the gradient transform and the maxima is periodic (mod).
// - The result buffers (WaveletTransform, AlphaPixel, ChainPixel) are handed over: their getters
//   move them out to the caller, and every run of codes 1800 to 1802 starts new ones. The lists of
//   sub-bands (EnsWt, EnsWf) belong to the object until the next run of their own code replaces them.
// - The redundant dyadic transform and the shrinkage of the denoising are MTH_WAVELET_DENOISING's;
//   the methods of this class that share its names forward to it.
#pragma once

#include <Maths/mth_matrix.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <vector>

using IPG_FLOAT_BUFFER = std::unique_ptr<float[]>;

class IPG_WAVELET : public IPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    explicit IPG_WAVELET(DCM_STRUCT* image);
    IPG_WAVELET(DCM_STRUCT* image, DCM_STRUCT* roi);
    ~IPG_WAVELET() = default;

    // Threshold -1.0, NbConvolution 8, NbScale 2, Scale 0, NameWavelet 0, EnsWf empty, WindowSize 5,
    // ThrFactor 2.0. Tools stays as it is (0 after construction, which is no code of this class).
    void SetDefaultParameters();

    // ==== accessors ====

    // The 2 x NbConvolution + 2 slots of the last run of codes 1800 to 1802 (modulus or maxima of
    // scale s in slot 2s, angles in slot 2s + 1, the last two empty), moved out to the caller.
    std::vector<IPG_FLOAT_BUFFER> GetWaveletTransform() { return std::move(WaveletTransform); }
    // The exponent image (1801, 1802) and the chain image (1801), moved out to the caller.
    IPG_FLOAT_BUFFER GetAlphaPixel() { return std::move(AlphaPixel); }
    IPG_FLOAT_BUFFER GetChainPixel() { return std::move(ChainPixel); }
    int GetNameWavelet() const { return NameWavelet; }
    void SetNameWavelet(const int n) { NameWavelet = n; }
    int GetNbScale() const { return NbScale; }
    void SetNbScale(const int n) { NbScale = n; }
    int GetScale() const { return Scale; }
    void SetScale(const int s) { Scale = s; }
    // Levels of code 1803, level 1 first, each [LL, LH, HL, HH] (float matrices).
    const std::vector<std::vector<MTH_MATRIX>>& GetEnsWt() const { return EnsWt; }
    void SetEnsWt(std::vector<std::vector<MTH_MATRIX>> levels) { EnsWt = std::move(levels); }
    // Sub-bands of code 1804, four per level: approximation, horizontal, vertical, diagonal details.
    const std::vector<MTH_MATRIX>& GetEnsWf() const { return EnsWf; }
    void SetEnsWf(std::vector<MTH_MATRIX> bands) { EnsWf = std::move(bands); }
    double GetThrFactor() const { return ThrFactor; }
    void SetThrFactor(const double f) { ThrFactor = f; }
    int GetWindowSize() const { return WindowSize; }
    void SetWindowSize(const int w) { WindowSize = w; }
    int GetNbConvolution() const { return NbConvolution; }
    void SetNbConvolution(const int n) { NbConvolution = n; }
    float GetThreshold() const { return Threshold; }
    void SetThreshold(const float t) { Threshold = t; }

    // 1800 ComputeOfWaveletTransformByBSpline, 1801 ComputeOfHolderExponentByWaveletTransform, 1802
    // ComputeHolderExponentAllPixel, 1803 ComputeDiscreteWaveletTransformAllScale, 1804
    // ComputeDiscretWaveletFrame, 1805 ApplyDenoisingImageByWavelet; any other code: 0, no message.
    // A run whose buffers cannot be allocated gives 0.
    int Apply();

    // ==== gradient transform and its helpers ====

    // a - b x floor(a / b): never negative for b > 0 (mod(-1, 5) = 4, mod(5, 5) = 0); 0 for b = 0.
    static int mod(int a, int b);
    // Periodic discrete derivative along a row (direction 0) or a column (any other direction) into a
    // new zeroed buffer: type 0 forward in(p) - in(p+1), 1 Sobel, 2 backward in(p) - in(p-1), 3
    // central in(p+1) - in(p-1). 0, or -1 with "Mauvais choix de type de dérivation" for another type
    // (out then holds zeros).
    static int WaveletDerivation(IPG_FLOAT_BUFFER& out, const float* in, int cols, int rows, int type,
                                 int direction);
    // Periodic separable smoothing by 1/4 (1, 2, 1) along rows then columns into a new buffer; 0.
    static int ConvoRapideMasqBin(IPG_FLOAT_BUFFER& out, const float* in, int cols, int rows);
    // Multiplies the cols x rows values in place; 0.
    static int MatXConst(float* buffer, int cols, int rows, float factor);
    // Code 1800: at scale 0 the forward differences Wx, Wy of the image, at scale s >= 1 those of the
    // image smoothed s times, scaled by sqrt(s + 1) / sqrt(2); modulus sqrt(Wx^2 + Wy^2) and angle
    // atan2(Wx, Wy) (0 only where both are 0); moduli below the threshold 5 sqrt(ln N) / (1 + 1 / (1
    // + 1 / NbConvolution)) (stored into Threshold first) become 0 with their angles. False with
    // "Pas d'image d'entrée!" without an input, false without a message for NbConvolution below 1.
    [[nodiscard]] bool ComputeOfWaveletTransformByBSpline();

    // ==== modulus maxima and Lipschitz exponents ====

    // Neighbour offsets (row, column) of the angle's pi/4 sector (a bound belongs to the sector
    // above); the angle is first brought into [-pi, pi] by one turn at most. 0.
    static int SeekDirection1(int* d1, int* d2, float angle);
    // 1 when the modulus at (row i, column j) is a local maximum along (di, dj): both neighbours more
    // than 0.1 below, or one equal and the other more than 1.0 below; else 0.
    static int TestIfMaxLocal(const float* modulus, int i, int j, int di, int dj, int cols, int rows);
    // Chains the maxima from the coarsest scale down to scale 0 and regresses ln modulus on ln scale
    // over scales 2 .. nb + 1 (nb = nbScales - 2, at most maxScales - 2): chainOut gets the scale-0
    // maxima at chain ends (0 elsewhere), alphaOut the exponents there (30.0 elsewhere). -1 with
    // "Aïe, déterminant nul!!" when the regression is degenerate (outputs untouched), else 0.
    static int ComputeChain(const std::vector<IPG_FLOAT_BUFFER>& transform, int cols, int rows,
                            IPG_FLOAT_BUFFER& chainOut, int nbScales, int maxScales,
                            IPG_FLOAT_BUFFER& alphaOut);
    // The point (x, y) itself when it holds a maximum within pi/4 of refAngle, else the neighbour
    // (not along the edge's normal) whose angle is closest to refAngle: offsets (2, 2) and gap 10.0
    // when there is none. 0.
    static int SeekPointToChain(const float* modulus, const float* angle, int cols, int rows, int x, int y,
                                float refAngle, int* dx, int* dy, float* angleGap);
    // Code 1801: maxima per scale (slot 2s, angles in 2s + 1), chained into ChainPixel and
    // AlphaPixel. False with "Pas d'image d'entrée!" without an input; false without a message for
    // NbConvolution below 1; false after "Aïe, déterminant nul!!" (NbConvolution below 4), the
    // maxima kept in WaveletTransform.
    [[nodiscard]] bool ComputeOfHolderExponentByWaveletTransform();
    // Code 1802: code 1800, then per pixel the slope of ln(mean modulus in the (2s + 1)^2 window,
    // clipped at the borders but divided by its full area) against ln(sqrt(s + 1) / sqrt(2)) into
    // AlphaPixel. False with "Pas d'image d'entrée!" without an input, false without a message for
    // NbConvolution below 2.
    [[nodiscard]] bool ComputeHolderExponentAllPixel();

    // ==== discrete wavelet transform and frame ====

    // The 1 x n low-pass filter of the number (0 and 3 Haar, 1 and 4 six taps in reverse and
    // published order, 2 eight taps), or a matrix without storage for another number.
    static MTH_MATRIX ChoiceWaveletDown(int number);
    // The 1 x n high-pass filter of the decimated transform (0 Haar, 1 six taps), or none.
    static MTH_MATRIX ChoiceWaveletHigh(int number);
    // Code 1803: NbScale levels (fewer when the approximation reaches 2 rows or columns) into EnsWt,
    // after the previous levels are released. False (EnsWt empty) with "Pas d'image d'entrée!"
    // without an input, without a message for a NameWavelet other than 0 or 1 or an image too small
    // for the filter.
    [[nodiscard]] bool ComputeDiscreteWaveletTransformAllScale();
    // One level [LL, LH, HL, HH] of the image's pixels or of a float matrix, each ceil(rows / 2) x
    // ceil(cols / 2). Empty with "Pas d'image d'entrée!" without an image (matrix), empty without a
    // message when the filters are missing or the operand is too small for them.
    std::vector<MTH_MATRIX> ComputeDiscreteWaveletTransform(const DCM_STRUCT* image) const;
    std::vector<MTH_MATRIX> ComputeDiscreteWaveletTransform(const MTH_MATRIX& matrix) const;
    // The odd columns of the row-filtered plane, mirrored by half rows, filtered along the columns
    // and decimated: a sub-band of sizes[0] / 2 x sizes[1] / 2.
    static MTH_MATRIX ConvolutionDown(const MTH_MATRIX& rowFiltered, const MTH_MATRIX& filter, int half,
                                      const int* steps, const int* sizes);
    // Code 1804: the integer mean removed, four sub-bands at Scale, Scale advanced, again on the
    // approximation (its integer mean removed) while Scale < NbScale. The previous EnsWf is released.
    // False with "Pas d'image d'entrée!" without an input, without a message for a NameWavelet
    // without a low-pass filter (EnsWf then empty).
    [[nodiscard]] bool ComputeDiscretWaveletFrame();
    // One undecimated sub-band of the float matrix at the scale, its filters dilated by 2^scale and
    // the line indices wrapped (mod): low-pass h or high-pass g(j) = (-1)^j h(j) along the rows, then
    // along the columns. A matrix without storage when the filter is missing or the matrix is not a
    // float matrix.
    MTH_MATRIX ApproximationByDWF(const MTH_MATRIX& matrix, int scale) const;
    MTH_MATRIX DetailsHorizontalByDWF(const MTH_MATRIX& matrix, int scale) const;
    MTH_MATRIX DetailsVerticalByDWF(const MTH_MATRIX& matrix, int scale) const;
    MTH_MATRIX DetailsDiagonalByDWF(const MTH_MATRIX& matrix, int scale) const;

    // ==== redundant dyadic transform and denoising (MTH_WAVELET_DENOISING) ====

    // out(i) = sum over k of filter(k) x in(i + ((taps - 1) / 2 - k) x 2^scale), the line mirrored
    // with the edge repeated. False (out untouched) when the level is too large for the line.
    [[nodiscard]] static bool WaveletTransform1D(const double* in, const double* filter, double* out,
                                                 int scale, int length, int taps);
    // One level of the rows x cols array: approximation (H5, H5), first detail (H5 along the rows, G5
    // along the columns), second (G5, H5), third (G5, G5). False for a level too large.
    [[nodiscard]] static bool RedundantWaveletTransform(const double* in, double* approximation,
                                                        double* firstDetail, double* secondDetail,
                                                        double* thirdDetail, int scale, int rows, int cols);
    // The matching inverse into out, with the rows and columns of ImaIn; the four bands are working
    // space. False without an input or for a level too large.
    [[nodiscard]] bool RedundantInverseWaveletTransform(double* out, double* approximation,
                                                        double* firstDetail, double* secondDetail,
                                                        double* thirdDetail, int scale) const;
    // The input's stored pixels filtered by H5 along the rows, then the columns. False without an
    // input, for a size beyond it or a level too large.
    [[nodiscard]] bool ComputeApproximation(double* out, int scale, int rows, int cols) const;
    // Significance mask of a band: 1.0 where |product| >= threshold, the product compared as it
    // stands (not truncated to an integer), else 0.0. False for a mask that is not a double matrix
    // of cols columns or a block beyond the product.
    [[nodiscard]] static bool InitMask(const MTH_MATRIX& product, MTH_MATRIX& mask, int rows, int cols,
                                       double threshold);
    // Shrinks one detail band given its parent band and its noise level with this object's ThrFactor
    // and WindowSize, the mask on the product as it stands. False for bands of different sizes or
    // not double.
    [[nodiscard]] bool RemoveNoiseAdaptative(const MTH_MATRIX& band, const MTH_MATRIX& parent, double sigma,
                                             MTH_MATRIX& out, MTH_MATRIX& mask) const;
    // The band statistics, ratio tables and shrink factors are MTH_WAVELET_DENOISING's own static
    // functions (MagSectorRow, NeighbEn_sector, Histogramme, PolynomeFitting, ApproxLikelihoodRatio,
    // ApproxPriorRatio, AdaptEnergy).

    // Code 1805: the denoised image into ImaOut (stored integers; its range and Mode left alone).
    // False, ImaOut untouched, with "Pas d'image en entrée!", "Pas d'image de sortie!" or "Taille de
    // l'image de sortie invalide"; false with the denoising's own message for an image smaller than
    // 8 x 8 or zero everywhere. Squares are formed in double, and the significance mask compares
    // band x parent as it stands (not truncated).
    [[nodiscard]] bool ApplyDenoisingImageByWavelet();

  private:
    // The stored pixels of ImaIn as floats (empty without pixels).
    std::vector<float> InputAsFloats() const;
    // Modulus and angle of (Wx, Wy) into two new buffers; moduli below threshold (when it is not
    // -1.0) and their angles zeroed.
    static void ModulusAndAngle(const float* wx, const float* wy, size_t n, float threshold,
                                bool applyThreshold, IPG_FLOAT_BUFFER& modulus, IPG_FLOAT_BUFFER& angle);
    // Wx, Wy of scale s (the image smoothed s times in f) scaled as the transform scales them.
    static void Gradients(const float* f, int cols, int rows, int s, IPG_FLOAT_BUFFER& wx,
                          IPG_FLOAT_BUFFER& wy);
    float ComputedThreshold(size_t n) const;
    // Maxima of one scale: the modulus where it is a local maximum along its gradient and above t.
    static IPG_FLOAT_BUFFER Maxima(const float* modulus, const float* angle, int cols, int rows, float t);
    // One frame sub-band: lowRows / lowCols choose the filter along each direction.
    MTH_MATRIX FrameBand(const MTH_MATRIX& matrix, int scale, bool lowRows, bool lowCols) const;

    int NbConvolution = 8;
    float Threshold = -1.0f;
    std::vector<IPG_FLOAT_BUFFER> WaveletTransform;
    IPG_FLOAT_BUFFER AlphaPixel;
    IPG_FLOAT_BUFFER ChainPixel;
    int NameWavelet = 0;
    int NbScale = 2;
    int Scale = 0;
    std::vector<std::vector<MTH_MATRIX>> EnsWt;
    std::vector<MTH_MATRIX> EnsWf;
    double ThrFactor = 2.0;
    int WindowSize = 5;
};
