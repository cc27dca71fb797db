// The 2D filter operation: convolution with the predefined or the user kernel (codes 500, 501),
// the Deriche smoothing and gradient (502, 503), the Laplacian of Gaussian (507) and the Gaussian
// smoothing.
//
// The convolution is a correlation: kernel and window are walked together row-major, without
// flipping. A pixel above 2^24 (the marker, 17000000) is "marked": it is copied, not convolved, and
// as a neighbour it does not count and its coefficient leaves the divisor. The divisor is the
// absolute sum of the counted coefficients (1 when below 0.001), so derivative kernels give raw
// signed sums; the quotient is truncated toward zero and stored as an integer.
// The non-linear filters (504-506, 508-521) are not part of this operation yet: Apply gives false.
#pragma once

#include <Pixelmill/ipg_filter_virtual.h>

#include <memory>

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
    bool Apply();

    // Convolution of the input with the kernel into the output (see the top of this file), border
    // band by ImageBorderType (0, 1: 0; 3: 17000000; other: left as it was); with a mask only
    // pixels where it holds the marker are convolved, the others are copied. Then the range is
    // recomputed and the output adjusted by the mode, whose result is returned.
    // 0 without a kernel or for an even or empty one (nothing written); 0 with "image de sortie non
    // allouée" without output; 0 with the size message for an output or mask of another size.
    bool ApplyFilter(IPG_FILTER* kernel);
    // 3x3 Deriche smoothing (alpha 1.2: weights 0.184952 centre, 0.122554 edges, 0.081208 corners).
    bool DericheSmooth();
    // Deriche smoothing, then 5x5 derivative kernels (alpha 3.2) into the gradient images kept by
    // the operation; the output gets sqrt(gx^2 + gy^2) truncated (sums in 64 bits). With the
    // gradient flag the direction matrix holds atan2(gy, gx) (0 where both are 0). Sets mode 304.
    bool DericheDerivative();
    // Laplacian-of-Gaussian convolution, then binarisation: negative responses (polarity 0) or
    // positive ones (other polarity) become the marker, the rest 0; marked pixels and, with a mask,
    // pixels outside it keep their value. "Erreur : sigma négatif ou nul" / "Erreur : taile du
    // filtre négative ou nulle" and false for a sigma or size <= 0.
    bool LaplacianGaussian();
    // Normalised Gaussian of size x size, sigma = size / 6 (an even size leaves the output as it
    // is); false for a size < 1.
    bool GaussianFilter(int size);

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
    std::unique_ptr<float[]> Chi2InFloat;
    int NbIter = 1;
};
