// Texture features of the voxels of a volume of interest, one float per voxel and per feature:
// Haralick features of a local co-occurrence matrix (code 0), the local blanket fractal dimension
// (code 2), local Hölder exponents by capacity measure (3) or per slice through Pixelmill (4),
// standard deviations of the sub-bands of the 3D wavelet frame (5) and first-order window
// statistics (6).
//
// Use: construct on the volume and the volume of interest (its non-zero voxels count), SetTools,
// set the parameters, Apply, then read the arrays through the getters.
//
// Conventions of the whole class:
// - Feature arrays hold one float per non-zero voxel of Voi, packed in scan order (slice, row, x
//   fastest). The Haralick arrays run slice, column, row with the row fastest instead.
// - Arrays are shared: one fetched through a getter stays valid after the object is deleted or the
//   operation runs again (which makes new arrays and lets go of the old ones).
// - Window geometry: h = Window / 2 in-plane and hz = floor(Window x sx / sz) along z, sx and sz
//   the voxel sizes of VolIn's header; a header without a positive sz refuses the codes that read
//   it (false, arrays null).
// - "Pas d'image en entrée!" (information, "Information") and false without an input volume; the
//   arrays of the operation are kept then. Other refusals: false without a message, the arrays of
//   the operation null. Voi must have VolIn's sizes.
// - One object serves one thread; the volumes are never owned.
#pragma once

#include <Maths/mth_matrix.h>
#include <Voxelmill/vpg_processing.h>
#include <Voxelmill/vpg_wavelet.h>

#include <memory>

class VPG_TEXTURE : public VPG_TWO_INPUTS_NO_OUTPUT {
  public:
    using Array = std::shared_ptr<float[]>;

    explicit VPG_TEXTURE(VOL_STRUCT* volIn);
    VPG_TEXTURE(VOL_STRUCT* volIn, VOL_STRUCT* voi);

    // Code 0; every array let go (not freed while a caller holds it); the defaults (Window 7, Dx 1,
    // Dy 0, Dz 0, NbNdg 64, Normalize true, Nbscales 1, Gaussian 1, Mexican 0, EMax 30, Measure 2,
    // Wavelet 6, Scale 0).
    void SetDefaultParameters();
    // 0, 2, 3, 4, 5, 6; any other code: false, no message.
    [[nodiscard]] bool Apply();

    // A new volume of (X + 2mx) x (Y + 2my) x (Z + 2mz) voxels: voxel (x, y, z) takes the input
    // voxel (x - mx, y - my, z - mz) mirrored about the first and last voxel of each axis (the face
    // voxel not repeated), folding again while outside, so margins as large as the volume are
    // served. Default header. Null without voxels, for X, Y, Z other than the volume's sizes,
    // negative margins or a result beyond 32767 voxels along an axis.
    [[nodiscard]] static std::unique_ptr<VOL_STRUCT> ApplyMirrorEffect(VOL_STRUCT* volume, int X, int Y,
                                                                       int Z, int mx, int my, int mz);
    // Multiplies a half spectrum (height rows of width / 2 + 1 values) in place by the Gaussian
    // low-pass exp(-f^2) (kind 0) or the Mexican hat f^2 exp(-f^2) (another kind), f^2 = fx^2 + fy^2
    // with fx = i scale / width, fy = j scale / height (j - height from height / 2 on). Nothing for
    // null arrays or sizes below 1.
    static void ApplyFilterFft2d(float* re, float* im, int width, int height, float scale, int kind);

    // ---- 6: first-order statistics in a window clipped at the faces ----
    // Moyenne, Std (n - 1 divisor), Kurtosis (third standardised moment) and Skewness (fourth): the
    // names are kept as callers know them. A zero deviation or a single voxel gives moments 0.
    [[nodiscard]] bool Compute_FirstOrderStatsFeatures();

    // ---- 0: Haralick features ----
    // Levels quantised to NbNdg over the volume mirrored by (h, h, hz) (the true extremes; equal
    // extremes give level 0), symmetric counts of the pairs at (Dx, Dy, Dz) inside the mirrored
    // volume, normalised when Normalize (a window without pairs then gets zero features), twelve
    // single-precision features. Without Voi: true with twelve zero arrays of X x Y x Z. False for
    // NbNdg below 2 or above 4096, Window below 1, or an empty Voi.
    [[nodiscard]] bool ComputeHaralickFeatures();

    // ---- 2, 3, 4: fractal dimension and Hölder exponents into Feature ----
    // 2: the blanket dimension of each voxel of interest on the volume mirrored by (h + 1, h + 1,
    // hz + 1), (h + 1, h + 1, 0) when hz is 0. False for EMax below 2 or Window below 2.
    [[nodiscard]] bool Compute_FractalDimensionFeatures();
    // Single-precision blanket dimension at (column, row, slice): cubes 2h + 3 wide and 2hz + 3 deep
    // (one slice, 9 neighbours, when hz is 0), scales 1 .. nbScales. 0 when the neighbourhood leaves
    // the volume, h is below 1, hz below 0 or nbScales below 2.
    float LocalBlanketMethod(VOL_STRUCT* volume, int row, int column, int slice, int h, int hz,
                             int nbScales) const;
    // 3: |slope| of ln(measure) on ln(r) over the raw levels, r = 1, 3 .. Window, hz =
    // floor(r / (2 sz / sx)), windows clipped at the faces; 0 where a measure is 0 or less. False
    // for Window below 3 or Measure outside 1 .. 3.
    [[nodiscard]] bool Compute_HolderByMeasureFeatures();
    // 4: Pixelmill's Hölder exponents (code 1900, window Window, measure Measure) of each slice
    // holding voxels of interest. False for Measure outside 1 .. 3 or a slice that cannot be taken.
    [[nodiscard]] bool Compute_HolderByMeasureFeatures_Bis();

    // ---- 5: wavelet-frame features ----
    // Per voxel of interest the deviation of each of the eight sub-bands of the frame (Wavelet,
    // Scale) in the window h x h x hz. False for a wavelet number outside 3 .. 7 or a size beyond
    // 32767.
    [[nodiscard]] bool Compute_DWFFeatures();
    // The eight sub-bands LLL .. HHH (x, z, y stages) of the volume; X, Y, Z must be its sizes.
    // Empty for other sizes, a wavelet number outside 3 .. 7 or no voxels.
    VPG_BANDS ComputeDiscreteWaveletFrame3D(VOL_STRUCT* volume, short X, short Y, short Z, int wavelet,
                                            int scale) const;
    // One undecimated step along direction 1 x, 2 z, 3 y of X x Y x Z floats: [low, high], or empty.
    VPG_BANDS Filtering3DForDWF(const float* data, short X, short Y, short Z, int wavelet, int direction,
                                int scale) const;
    static MTH_MATRIX ChoiceWaveletDown(int number) { return VPG_WAVELET::ChoiceWaveletDown(number); }
    // Population deviation of the sub-band over the voxels within h = window / 2 in-plane and hz =
    // floor(window sx / sz) slices of (x, y, z) inside X x Y x Z; 0 without a header's geometry.
    float ComputeStandardDeviation(const float* subband, short X, short Y, short Z, int x, int y, int z,
                                   int window) const;

    // ---- accessors ----
    Array GetFeature() const { return Feature; }
    Array GetMean() const { return Mean; }
    Array GetVariance() const { return Variance; }
    Array GetContraste() const { return Contraste; }
    Array GetEnergy() const { return Energy; }
    Array GetCorrelation() const { return Correlation; }
    Array GetInvDiff() const { return InvDiff; }
    Array GetSumAvg() const { return SumAvg; }
    Array GetSumVar() const { return SumVar; }
    Array GetEntSrc() const { return EntSrc; }
    Array GetEntropy() const { return Entropy; }
    Array GetVarDiff() const { return VarDiff; }
    Array GetEntDiff() const { return EntDiff; }
    Array GetLLL() const { return LLL; }
    Array GetLLH() const { return LLH; }
    Array GetLHL() const { return LHL; }
    Array GetLHH() const { return LHH; }
    Array GetHLL() const { return HLL; }
    Array GetHLH() const { return HLH; }
    Array GetHHL() const { return HHL; }
    Array GetHHH() const { return HHH; }
    Array GetMoyenne() const { return Moyenne; }
    Array GetStd() const { return Std; }
    Array GetKurtosis() const { return Kurtosis; }
    Array GetSkewness() const { return Skewness; }

    void SetNormalize(const bool v) { Normalize = v; }
    void SetDx(const int v) { Dx = v; }
    void SetDy(const int v) { Dy = v; }
    void SetDz(const int v) { Dz = v; }
    void SetWindow(const int v) { Window = v; }
    void SetNbNdg(const int v) { NbNdg = v; }
    void SetNbscales(const int v) { Nbscales = v; }
    void SetGaussian(const int v) { Gaussian = v; }
    void SetMexican(const int v) { Mexican = v; }
    void SetEMax(const int v) { EMax = v; }
    void SetMeasure(const int v) { Measure = v; }
    void SetWavelet(const int v) { Wavelet = v; }
    void SetScale(const int v) { Scale = v; }
    // Stored for clients; no operation reads it.
    void SetScales(int* v) { Scales = v; }

  protected:
    Array Feature;
    int Window = 7;
    Array Mean, Variance, Contraste, Energy, Correlation, InvDiff, SumAvg, SumVar, EntSrc, Entropy, VarDiff,
        EntDiff;
    int Dx = 1;
    int Dy = 0;
    int Dz = 0;
    int NbNdg = 64;
    bool Normalize = true;
    int* Scales = nullptr;
    int Nbscales = 1;
    int Gaussian = 1;
    int Mexican = 0;
    int EMax = 30;
    int Measure = 2;
    Array LLL, LLH, LHL, HLL, LHH, HHL, HLH, HHH;
    int Wavelet = 6;
    int Scale = 0;
    Array Moyenne, Std, Kurtosis, Skewness;

  private:
    // The number of non-zero voxels of Voi; 0 without Voi, without voxels or for other sizes.
    size_t VoiCount() const;
    // hz = floor(Window sx / sz); false without a usable geometry.
    [[nodiscard]] bool DepthHalfWidth(int window, int* hz) const;
};
