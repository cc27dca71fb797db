// Single-image statistics, optionally inside a mask: mean grey level, noise percentage and
// signal-to-noise ratio against a 3 x 3 mean-filtered copy, minimum and maximum, a basic-statistics
// pass (count, mean, extremes, variance, deviation, signal-to-noise ratio) with read-outs of its
// single values, and the sum of the grey levels.
//
// A pixel counts when its stored value is at most 2^24 (the marker and larger values never count)
// and, with a mask, the mask holds the marker at its column and row (a position outside the mask's
// matrix is not admitted). Real values are stored values divided by the image's precision p when
// p > 0. The fractal measures (codes 7, 8, 14 and 15) honour neither the mask nor the marker and
// are not divided by the precision. No operation shows a message.
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <string>
#include <vector>

class MTH_MATRIX;

class IPG_STATISTIC1 : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    // 1: on the image; 2: with the caller's mask; 3: with a mask made from the image's drawn objects
    // of that name (OBJ_OBJECTS_LIST::GetBinaryImage), owned by this object; no such object (or an
    // image without objects) leaves no mask and the measures cover the whole image.
    explicit IPG_STATISTIC1(DCM_STRUCT* image);
    IPG_STATISTIC1(DCM_STRUCT* image, DCM_STRUCT* roi);
    IPG_STATISTIC1(DCM_STRUCT* image, const std::string& objectName);
    // A fresh base (code 0, no images, Result 0, mode 301) with the source's Min, Max, StdDev,
    // Variance, NbPixels and Mean. A copy owns no mask.
    IPG_STATISTIC1(const IPG_STATISTIC1& other);
    IPG_STATISTIC1& operator=(const IPG_STATISTIC1&) = delete;
    ~IPG_STATISTIC1();

    // Code 0, Variance -1 (basic statistics to be recomputed). The owned mask stays.
    void SetDefaultParameters();
    // Sets the input and marks the basic statistics to be recomputed. SetRoi does not.
    void SetImaIn(DCM_STRUCT* image) {
        ImaIn = image;
        Variance = -1;
    }

    // Runs the code's operation and returns its outcome (0 for 3, 5 and unknown codes).
    [[nodiscard]] int Apply();

    // 0: Result = mean of the counted values (-1 with none), divided by p.
    [[nodiscard]] bool AverageGL();
    // 1: Result = 100 sqrt(N / A) / sqrt(S / A), A = (cols - 2)(rows - 2), with S and N those of
    // code 2; 1.0 and false for a zero signal; 0 and false for an image under 3 x 3.
    [[nodiscard]] bool EstimateNoisePercent();
    // 2: with f the 3 x 3 mean of the image (filter code 500, kernel 0, mode 302, the mask applied),
    // S = sum f^2 and N = sum (v - f)^2 over the counted pixels, the one-pixel border left out
    // without a mask; Result = sqrt(S / N). 0 and false when N is 0 or the image is under 3 x 3.
    [[nodiscard]] bool SignalToNoiseRatio();
    // 4: Min, Max of the counted values, divided by p (16777217 and -16777215 with none).
    [[nodiscard]] bool MinMaxGL();
    // 6: Min, Max, Mean, Variance (divisor n), StdDev, NbPixels, SNR (code 2's Result, which stays
    // in Result); each real value divided once by p, the variance too (so with p > 1 it is not
    // StdDev^2). False with no counted pixel (NbPixels 0, Min, Max at their start values).
    [[nodiscard]] bool BasicStats();
    // 9 to 13: Result = Min, Max, Variance, StdDev or NbPixels of the last basic statistics, which
    // are computed first (outcome returned) while Variance is -1; otherwise the outcome is false.
    [[nodiscard]] bool MinGL();
    [[nodiscard]] bool MaxGL();
    [[nodiscard]] bool ComputeVariance();
    [[nodiscard]] bool StdDeviation();
    [[nodiscard]] bool NumberOfPixels();
    // 16: Result = sum of the counted values, divided by p.
    [[nodiscard]] bool SumOfPixels();
    // 7: box counting on Otsu's binarisation (a copy; the input is left as it was): boxes of side s
    // = 2 .. 28 at origins s - 1 apart, Result = -slope of ln N(s) on ln s. False, Result unchanged,
    // when a size has no occupied box (images under 28 pixels) or without pixels.
    [[nodiscard]] bool FractalDimensionByBoxMethod();
    // 8: differential box counting, s = 8 .. FDSizeBox, boxes of side s - 1, slab height
    // (max - min + 1) s / rows, half-up rounding; Result = |slope| of ln N on ln(rows / s). Shows
    // "Calcul de la dimension fractale via DBC" while it runs and refreshes the input's cached range.
    // False, Result unchanged, without header or pixels, with FDSizeBox below 8 or a size without
    // a whole box.
    [[nodiscard]] bool FractalDimensionByDBCMethod();
    // 14: D(0), D(2) .. D(30) of the 10 x 10 box masses (origins 9 apart) on the M x M square at the
    // upper-left corner, M = min(rows, columns), scale log10(M / 10), into FDHolderSpectrale
    // (emptied first). False, sequence empty, without image, header or pixels or with M <= 10.
    // Refreshes the input's cached range.
    [[nodiscard]] bool HolderSpectral();
    // 15: D(q), alpha(q), f(alpha(q)) for q = FDq from box sizes 2, 4, 8 .. below min(rows,
    // columns) (origins e - 1 apart): Result, MultiFractalAlpha, MultiFractalF. False, nothing
    // changed, without image, header or pixels or with a smaller side of 4 or less. Refreshes the
    // input's cached range.
    [[nodiscard]] bool MultiFractalDimension();

    void SetMin(const int v) { Min = v; }
    void SetMin(const double v) { Min = v; }
    void SetMax(const int v) { Max = v; }
    void SetMax(const double v) { Max = v; }
    double GetMin() const { return Min; }
    double GetMax() const { return Max; }
    double GetStdDev() const { return StdDev; }
    double GetVariance() const { return Variance; }
    double GetMean() const { return Mean; }
    double GetSNR() const { return SNR; }
    int GetNbPixels() const { return NbPixels; }
    void SetFDSizeBox(const int n) { FDSizeBox = n; }
    int GetFDSizeBox() const { return FDSizeBox; }
    void SetFDq(const int q) { FDq = q; }
    int GetFDq() const { return FDq; }
    std::vector<float> GetFDHolderSpectrale() const { return FDHolderSpectrale; }
    // alpha(q) and f(alpha(q)) of the multifractal dimension (code 15); 0 until it runs.
    double GetMultiFractalAlpha() const { return MultiFractalAlpha; }
    double GetMultiFractalF() const { return MultiFractalF; }
    // Stored parameters of measures this class does not implement.
    void SetEmax(const int v) { Emax = v; }
    void SetHolderMesure(const int v) { HolderMesure = v; }
    void SetNbIntervalOfAlpha(const int v) { NbIntervalOfAlpha = v; }
    void SetBoxType(const int v) { BoxType = v; }
    void SetDx(const int v) { Dx = v; }
    void SetDy(const int v) { Dy = v; }
    void SetChoiceParam(const int v) { ChoiceParam = v; }
    void SetNormalize(const bool v) { Normalize = v; }
    void SetCoocuMat(MTH_MATRIX* m) { CoocuMat = m; }
    MTH_MATRIX* GetCooccuMat() const { return CoocuMat; }
    double* GetFDLocal() const { return FDLocal; }
    double* GetFalpha() const { return Falpha; }
    double* GetHolderLocal() const { return HolderLocal; }
    double* GetGradientLocal() const { return GradientLocal; }
    double GetHaralickParam() const { return HaralickParam; }

  private:
    // The pixel selection of the top of this file.
    bool Counted(unsigned int x, unsigned int y, int32_t v) const {
        return v <= IPG_MAX_VALUE && (Roi == nullptr || Ipg_InMask(Roi, x, y));
    }
    // Header, pixels and a refreshed cached range of the input; G = max - min + 1.
    [[nodiscard]] bool RefreshedRange(double& levels) const;
    // Code 2's sums; false (nothing summed) for an image under 3 x 3 or without pixels.
    [[nodiscard]] bool FilteredSums(double& signal, double& noise) const;
    // Runs code 6 when the basic statistics are stale, then Result = value.
    [[nodiscard]] bool ReadOut(const double& value);
    double Precision() const;

    double Min = 0;
    double Max = 0;
    double StdDev = 0;
    double Variance = -1;
    int NbPixels = 0;
    double Mean = 0;
    double SNR = 0;
    bool ROIOwned = false;
    int FDSizeBox = 0;
    int FDq = 0;
    std::vector<float> FDHolderSpectrale;
    double MultiFractalAlpha = 0;
    double MultiFractalF = 0;
    int Emax = 0;
    double* FDLocal = nullptr;
    int NbIntervalOfAlpha = 0;
    int HolderMesure = 0;
    int BoxType = 0;
    double* Falpha = nullptr;
    double* HolderLocal = nullptr;
    int Dx = 0;
    int Dy = 0;
    bool Normalize = false;
    MTH_MATRIX* CoocuMat = nullptr;
    int ChoiceParam = 0;
    double HaralickParam = 0;
    double* GradientLocal = nullptr;
    // The mask made by constructor 3; Roi points to it. Only this mask is ever deleted.
    std::unique_ptr<DCM_STRUCT> OwnedRoi;
};
