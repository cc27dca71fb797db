// The grey-level histogram of a volume (or of its volume of interest) and what is read from it:
// the most frequent levels, a sliding-mean smoothing, the modes described as Gaussians, the count
// of a grey level; the model fits of Apply (a Rayleigh background mask, a sum of Gaussians, the
// mask of the middle of three Gaussians); and the histogram equalisation of a volume.
//
// Conventions:
// - One bin per grey level 0 .. maximum counted value. A voxel counts when its value lies in
//   0 .. 32760 (and, with a mask, when its mask voxel is 32761): negative values and values
//   without value have no bin. Counts are exact integers stored as floats.
// - Construction writes the minimum and maximum of the counted values (32760 and 0 when none)
//   into the input's cached range.
// - Nothing reads outside the bins: a level without a bin reads as an empty bin.
// - The fits show their messages with the caption "Information"; a fit that cannot give a
//   threshold ends with false and writes nothing.
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <memory>
#include <vector>

// One cell of the mode count: its count, the count of the cell and its two neighbours, and
// whether it stands above its neighbourhood.
struct VPG_CELL {
    float Count = 0.0f;
    float NeighbourhoodCount = 0.0f;
    bool IsMode = false;
};

class VPG_HISTOGRAM_PROCESSING : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // No input, no histogram (hand one over with SetValuesAdress and SetNbOfValues), code 11.
    VPG_HISTOGRAM_PROCESSING();
    // The histogram of every voxel of volume; none when volume has no voxels.
    explicit VPG_HISTOGRAM_PROCESSING(VOL_STRUCT* volume);
    // The histogram of the voxels whose mask voxel is 32761; none for a mask of other sizes.
    VPG_HISTOGRAM_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi);
    VPG_HISTOGRAM_PROCESSING(const VPG_HISTOGRAM_PROCESSING&) = delete;
    VPG_HISTOGRAM_PROCESSING& operator=(const VPG_HISTOGRAM_PROCESSING&) = delete;
    ~VPG_HISTOGRAM_PROCESSING();

    // Code 11.
    void SetDefaultParameters() { Tools = 11; }
    // 11 RayleighDistributionAdjustment, 23 SumGaussDistributionAdjustment, 24 KeepGreyMatterGauss;
    // any other code false.
    [[nodiscard]] bool Apply();

    float* GetHistoAddress() const { return Histo.get(); }
    // The object takes the array; SetNbOfValues must give its length.
    void SetValuesAdress(std::unique_ptr<float[]> histogram) { Histo = std::move(histogram); }
    int GetNbOfValues() const { return NbOfValues; }
    void SetNbOfValues(const int n) { NbOfValues = n; }
    int GetLowCursor() const { return LowCursor; }
    int GetHighCursor() const { return HighCursor; }
    void SetLowCursor(const int c) { LowCursor = c; }
    void SetHighCursor(const int c) { HighCursor = c; }
    // The most frequent level (of equal counts, the one that reached the count first in storage
    // order), its copy, and their counts truncated to integers.
    int GetMaxIndice() const { return MaxIndice; }
    int GetCurrentMaxIndice() const { return CurrentMaxIndice; }
    int GetMax() const { return static_cast<int>(GetHistoValue(MaxIndice)); }
    int GetCurrentMax() const { return static_cast<int>(GetHistoValue(CurrentMaxIndice)); }
    // The most frequent level of at least 1, with the same tie rule; 1 when no such voxel counted.
    int GetObjectMode() const { return ObjectMode; }
    // Bin g; 0 for a level without a bin.
    float GetHistoValue(int g) const { return Histo && g >= 0 && g < NbOfValues ? Histo[g] : 0.0f; }

    // n Gaussians of 3 parameters each (weight, mean, sigma); the array stays the caller's.
    void SetParamInitGauss(double* p, const int n) {
        ParamInitGauss = p;
        NbGauss = n;
    }
    // The fitted Gaussians of the last sum-of-Gaussians fit; null before one.
    double* GetParamFinGauss() const {
        return ParamFinGauss.empty() ? nullptr : const_cast<double*>(ParamFinGauss.data());
    }
    // The amplitude and sigma of the last Rayleigh fit (0 before one).
    double GetRayleighAmplitude() const { return RayleighAmplitude; }
    double GetRayleighSigma() const { return RayleighSigma; }

    // -1 when g lies outside the input's cached [minimum, maximum] (or has no bin), else bin g.
    int GetHistoValueFromGreyLevel(int g) const;
    // Every bin becomes the mean of the bins g - w/2 .. g + w/2 inside the histogram. The maxima,
    // the object mode and the cursors stay. False without a histogram.
    [[nodiscard]] bool ApplySlidingWindow(int w);
    // The modes of the histogram cut into n cells of equal width (padded with empty bins): a new
    // array of 3 values (weight, mean, sigma) per mode and their number in count. Null (count 0)
    // for n = 0 or without a histogram; "Erreur dans le calcul de convexité!" and null when the
    // cells cannot be had.
    [[nodiscard]] std::unique_ptr<float[]> NbOfModes(unsigned int n, int* count) const;

    // Code 11: the Rayleigh curve fitted by Levenberg-Marquardt to the bins 0 .. 2 x object mode
    // - 1 (bin 0 read as 0 when 0 is the most frequent level), the threshold T of least error
    // shown as "seuil=" T "erreur=" E, then VolOut 32761 where the input is above T, 0 elsewhere.
    // False (nothing written) without volumes or histogram, for an output of other sizes ("Taille
    // du volume de sortie invalide"), a failed fit, a fitted sigma of 0 or no error below 1e11.
    [[nodiscard]] bool RayleighDistributionAdjustment();
    // Code 23: the sum of the initial Gaussians fitted by Powell's method to the histogram.
    // "Paramètres non initialisés" and false without initial parameters.
    [[nodiscard]] bool SumGaussDistributionAdjustment();
    // Code 24: three Gaussians fitted (code 23), thresholds between neighbours, VolOut 32761 for
    // the voxels between the two thresholds (values of 32760 and more, and voxels outside the
    // mask, 0). False when a threshold cannot be formed or a sigma is 0 (nothing written).
    [[nodiscard]] bool KeepGreyMatterGauss();

    // The level where the lower Gaussian (a, m, s) meets the upper one, by the system's equation
    // with A = 1/(2s') - 1/(2s), B = m/s - m'/s' and C from the logarithms: -C/B when A = 0, else
    // the root of A t^2 + B t + C lying in [m, m'] (the other root when the first does not).
    // False when there is none: A = B = 0 (after "Erreur détermmination du seuil dans vpg_histo"),
    // a negative discriminant or a result that is not a number.
    [[nodiscard]] static bool GaussThreshold(const double* lower, const double* upper, double& t);

  private:
    void Build(VOL_STRUCT* volume, VOL_STRUCT* voi);

    std::unique_ptr<float[]> Histo;
    int NbOfValues = 0;
    int MaxIndice = 0;
    int CurrentMaxIndice = 0;
    int LowCursor = 0;
    int HighCursor = 0;
    int ObjectMode = 1;
    int NbGauss = 0;
    double* ParamInitGauss = nullptr;  // borrowed
    std::vector<double> ParamFinGauss;
    double RayleighAmplitude = 0.0;
    double RayleighSigma = 0.0;
};

class VPG_HISTO_EQUALIZATION : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // Input, output, code 0 (Apply needs 1002), and the histogram of the input.
    VPG_HISTO_EQUALIZATION(VOL_STRUCT* in, VOL_STRUCT* out);
    ~VPG_HISTO_EQUALIZATION();

    // 1002: Equalize; any other code false.
    [[nodiscard]] bool Apply();
    // Every valued voxel v becomes F(v - low) x (high - low) + low in single precision, truncated,
    // F being the cumulative histogram over the number of voxels and v - low limited to the bins;
    // voxels without value keep theirs. The output's cached range is not updated. False without
    // histogram, input or output, or for an output of other sizes.
    [[nodiscard]] bool Equalize();
    VPG_HISTOGRAM_PROCESSING* GetHistogram() const { return Histogram.get(); }

  private:
    std::unique_ptr<VPG_HISTOGRAM_PROCESSING> Histogram;
};
