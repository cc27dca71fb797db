// The 2D filter operation: convolution with the predefined or the user kernel (codes 500, 501),
// the Deriche smoothing and gradient (502, 503), the Laplacian of Gaussian (507) and the Gaussian
// smoothing.
//
// The convolution is a correlation: kernel and window are walked together row-major, without
// flipping. A pixel above 2^24 (the marker, 17000000) is "marked": it is copied, not convolved, and
// as a neighbour it does not count and its coefficient leaves the divisor. The divisor is the
// absolute sum of the counted coefficients (1 when below 0.001), so derivative kernels give raw
// signed sums; the quotient is truncated toward zero and stored as an integer.
//
// The non-linear filters: median, Nagao, Chi2 and adaptive denoising (504-506, 508), and the
// iterative speckle filters (509-521). The iterative ones work on the stored integers, ignore the
// mask, marked pixels and the mode, start from a copy of the input in the output, run NbIter passes
// (510 runs at least one) under an always-visible progress window with one step per pass, and never
// change the pixels closer to the edge than their window's half size (but SRAD's exponential and
// logarithm may take one off any pixel). A window whose mean is 0 (Frost, AWMF, WSBF) leaves its
// pixel as it is.
#pragma once

#include <Maths/mth_point.h>
#include <Pixelmill/ipg_filter_virtual.h>

#include <memory>
#include <vector>

class IPG_FILTER_PROCESSING : public IPG_FILTER_VIRTUAL {
  public:
    // Input (and mask) set; code 500 with catalogue kernel 0, border type 0, Laplacian of Gaussian
    // 13 x 13 with sigma 1.4 and polarity 0, one iteration.
    explicit IPG_FILTER_PROCESSING(DCM_STRUCT* image);
    IPG_FILTER_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi);
    // A fresh operation (no images, no kernels, code 0, mode 301) with the source's gradient flag
    // and Laplacian-of-Gaussian parameters. It starts without gradient results: those stay the
    // source's.
    IPG_FILTER_PROCESSING(const IPG_FILTER_PROCESSING& source);
    IPG_FILTER_PROCESSING& operator=(const IPG_FILTER_PROCESSING&) = delete;
    ~IPG_FILTER_PROCESSING();

    // Code 500, catalogue kernel 0, border type 0, no gradient flag; gradient results released.
    void SetDefaultParameters();

    // False without output (silently); with "Les images n'ont pas les mêmes dimensions :
    // IPG_FILTER_PROCESSING::Apply()" for an output or mask of another size (nothing touched).
    // Otherwise the output is cleared and the code runs:
    // 500 / 501 convolution with the predefined / user kernel (501 without one: "Le filtre
    // utilisateur n'est pas défini"); false for a missing, even-sized or empty kernel and when the
    // output adjustment fails; 502 Deriche smoothing; 503 Deriche gradient magnitude (mode left at
    // 304); 507 Laplacian of Gaussian. Any other code: false.
    [[nodiscard]] bool Apply();

    // Convolution of the input with the kernel into the output (see the top of this file), border
    // band by ImageBorderType (0, 1: 0; 3: 17000000; other: left as it was); with a mask only
    // pixels where it holds the marker are convolved, the others are copied. Then the range is
    // recomputed and the output adjusted by the mode, whose result is returned.
    // 0 without a kernel or for an even or empty one (nothing written); 0 with "image de sortie non
    // allouée" without output; 0 with the size message for an output or mask of another size.
    [[nodiscard]] bool ApplyFilter(IPG_FILTER* kernel);
    // 3x3 Deriche smoothing (alpha 1.2: weights 0.184952 centre, 0.122554 edges, 0.081208 corners).
    [[nodiscard]] bool DericheSmooth();
    // Deriche smoothing, then 5x5 derivative kernels (alpha 3.2) into the gradient images kept by
    // the operation; the output gets sqrt(gx^2 + gy^2) truncated (sums in 64 bits). With the
    // gradient flag the direction matrix holds atan2(gy, gx) (0 where both are 0). Sets mode 304.
    [[nodiscard]] bool DericheDerivative();
    // Laplacian-of-Gaussian convolution, then binarisation: negative responses (polarity 0) or
    // positive ones (other polarity) become the marker, the rest 0; marked pixels and, with a mask,
    // pixels outside it keep their value. "Erreur : sigma négatif ou nul" / "Erreur : taile du
    // filtre négative ou nulle" and false for a sigma or size <= 0; "Erreur : taille du filtre
    // paire" and false for an even size (no centre), "Erreur : taille du filtre trop grande" above
    // 32767.
    [[nodiscard]] bool LaplacianGaussian();
    // Normalised Gaussian of size x size, sigma = size / 6 (an even size leaves the output as it
    // is); false for a size < 1.
    [[nodiscard]] bool GaussianFilter(int size);

    // ---- median, Nagao, Chi2, adaptive denoising ----
    // 505: median over a window of the user kernel's size (the kernel itself is left as it is):
    // "Le filtre utilisateur n'est pas défini" and false without a user kernel, "Erreur de parité du
    // filtre médian !" and false for an even or empty side. Each output pixel at least half a window
    // from the edges gets the middle value (position count / 2) of its sorted window, marked pixels
    // included; the frame is left as Apply cleared it. Progress "filtrage Médian" (one step per row)
    // only when WaitbarVisible. Range recomputed, no mode.
    [[nodiscard]] bool MedianFilter();
    // 506: each pixel of the interior (two pixels from the edges; unmarked, inside the mask) takes the
    // rounded mean of the one of nine 5x5 masks whose variance is smallest (kept in single precision;
    // on a tie the lower mask). The frame is prepared by the border type; mode applied.
    [[nodiscard]] bool Nagao_5_x_5();
    // 508: per interior pixel the smallest chi-square of the four 5-pixel lines through it against
    // their least-squares lines (a line of fewer than two valid pixels counts 0), kept in
    // GetChi2InFloat and written with output precision 100; the frame and unprocessed pixels get the
    // largest stored value. Mode becomes 302 and stays. False without output or memory.
    [[nodiscard]] bool Chi2();
    // 504: regions grown from the brightest pixels, each replaced by the mean of its surroundings,
    // until a seed differs from the first by more than the input's standard deviation or none is left.
    // AdaptiveLevel and AdaptiveSpread are replaced by the input's statistics (mean - deviation and
    // deviation, truncated). Progress "filtrage adaptatif".
    [[nodiscard]] bool AdaptativeDenoise();
    // The adaptive denoising's membership test: false before the first region; with allRegions any
    // region, otherwise the current one.
    bool IsTreatedPixel(int x, int y, bool allRegions) const;
    // Mean (truncated) of the output values around the region: every 3x3 neighbour of a region
    // pixel inside the image and outside the current region, counted once per region pixel next to
    // it; 0 when there is none.
    int GetNeighboorsMeanGreyLevel(const std::vector<MTH_2D_INTEGER>& region) const;
    // Grows the current region from (x, y): the seed joins, then every 8-connected pixel of no region
    // whose output value exceeds |seedValue - AdaptiveLevel|.
    void AddPixel(int x, int y, int seedValue, std::vector<MTH_2D_INTEGER>& region);

    // ---- iterative window and speckle filters (see the top of this file) ----
    [[nodiscard]] bool MeanFilter();  // 515: 5x5 mean, in place
    [[nodiscard]] bool
    EdgeDetection();  // 514: 5x5 mean absolute difference to the centre, from the previous pass
    [[nodiscard]] bool LeeFilter();      // 513: 3x3 Lee, noise variance of the whole input (0 when unknown)
    [[nodiscard]] bool FrostFilter();    // 516: 5x5 Frost from the input
    [[nodiscard]] bool KuanFilter();     // 517: 3x3 Kuan from the input; its weight is not limited
    [[nodiscard]] bool AWMF();           // 512: 5x5 adaptive weighted median (single precision)
    [[nodiscard]] bool ADespeckling();   // 520: isolated points of the Laplacian-of-Gaussian map replaced
    [[nodiscard]] bool SBF();            // 509: squeeze box on the diagonal extrema
    [[nodiscard]] bool WSBF();           // 519: weighted squeeze box on the 3x3 extrema
    [[nodiscard]] bool SBF_DVW();        // 518: squeeze box with a window grown while its spread stays
    [[nodiscard]] bool Filtre_Impuls();  // 521: impulses replaced by their diagonal mean
    [[nodiscard]] bool N_B_Filter();     // 510: peak levels replaced by their 8-neighbour mean
    // 511: speckle reducing anisotropic diffusion on e^pixel; false (output a copy of the input) for
    // a pixel beyond +-709, whose exponential does not fit a double. The update runs in single
    // precision while the differences fit it, in double beyond (pixels above about 88); the last row
    // and column take their inner neighbour's diffusion coefficient. The display is rebuilt.
    [[nodiscard]] bool SRAD();
    // Square root of the sum of squared deviations from the mean over columns xMin..xMax and rows
    // yMin..yMax (inclusive, inside the cols-wide array; rows unused); 0 for an empty rectangle.
    static double SNR(int xMax, int xMin, int yMax, int yMin, const int32_t* pixels, int cols, int rows);
    // True when no listed point lies in the 3x3 neighbourhood of (x, y).
    static bool N_Existe_Region(int x, int y, const std::vector<MTH_2D_INTEGER>& points);

    void SetGradientFlagDirection(const bool flag) { GradientFlagDirection = flag; }
    double* GetGradientDirectionMatrix() const { return GradientDirectionMatrix.get(); }
    DCM_STRUCT* GetGradientXGradient() const { return XGradient.get(); }
    DCM_STRUCT* GetGradientYGradient() const { return YGradient.get(); }
    float* GetChi2InFloat() const { return Chi2InFloat.get(); }
    void SetLaplacianGaussianSize(const int size) { LaplacianGaussianSize = size; }
    int GetLaplacianGaussianSize() const { return LaplacianGaussianSize; }
    void SetLaplacianGaussianSigma(const double sigma) { LaplacianGaussianSigma = sigma; }
    double GetLaplacianGaussianSigma() const { return LaplacianGaussianSigma; }
    void SetLaplacianGaussianSigmaType(const int type) { LaplacianGaussianSigmaType = type; }
    int GetLaplacianGaussianSigmaType() const { return LaplacianGaussianSigmaType; }
    void SetNbIter(const int n) { NbIter = n; }
    void SetNbrOfIter(const int n) { NbIter = n; }
    void setWaitbarVisible(const bool visible) { WaitbarVisible = visible; }
    void SetAdaptatifFiltreParameters(const int level, const int spread, const double factor) {
        AdaptiveLevel = level;
        AdaptiveSpread = spread;
        AdaptiveFactor = factor;
    }

  private:
    // The dispatch of Apply on the operation code, images checked and output cleared.
    [[nodiscard]] bool RunTool();

    bool GradientFlagDirection = false;
    std::unique_ptr<double[]> GradientDirectionMatrix;
    std::unique_ptr<DCM_STRUCT> XGradient;
    std::unique_ptr<DCM_STRUCT> YGradient;
    int LaplacianGaussianSize = 13;
    double LaplacianGaussianSigma = 1.4;
    int LaplacianGaussianSigmaType = 0;
    bool WaitbarVisible = true;
    int AdaptiveLevel = 0;
    double AdaptiveFactor = 0.0;
    int AdaptiveSpread = 0;
    int CurrentRegion = -1;
    // The adaptive denoising's regions and, per pixel, the index of the region holding it (-1 none);
    // both live only while it runs.
    std::vector<std::vector<MTH_2D_INTEGER>> RegionLists;
    std::vector<int> RegionLabels;
    std::unique_ptr<float[]> Chi2InFloat;
    int NbIter = 1;
};
