// 3D wavelet decompositions of a volume: the one-level decimated transform (code 0), the
// undecimated wavelet frame (code 1) and the voxelwise 3 x 3 x 3 deviations of its sub-bands
// (code 2), and the à trous decomposition with the B3-spline kernel 1 4 6 4 1 (code 8).
//
// Use: construct on the volume (and a mask), set the parameters, SetTools, Apply, then take the
// lists with GetWt_LH, GetWt, GetWave.
//
// Conventions of the whole class:
// - Sub-bands are float arrays laid out like the volume (x fastest, then y, then z), always listed
//   LLL, LLH, LHL, LHH, HLL, HLH, HHL, HHH. The letters name the stages in order: y, x, z for the
//   transform (direction codes 1 y, 2 x, 3 z), x, z, y for the frame (direction codes 1 x, 2 z,
//   3 y). Both numberings are kept as clients know them.
// - Lists hold shared arrays: a list fetched through a getter, and each array in it, stays valid
//   after the object is deleted or the operation runs again. An empty list stands for "none".
// - Wavelet numbers: 3 Haar low-pass alone, 4 the six Daubechies taps, 5 the eight Daubechies taps,
//   6 Haar (with high-pass), 7 the six taps reversed (with high-pass); the taps are Pixelmill's 2D
//   catalogue's, as single-precision values (0.70711, not 1 / sqrt(2)).
// - A mask (Voi) selects the voxels equal to 32761 and must have VolIn's sizes.
// - Messages go through Std_MessageDialog with the information icon and the caption "Information".
//   One object serves one thread; the volumes are never owned.
#pragma once

#include <Maths/mth_matrix.h>
#include <Voxelmill/vpg_processing.h>

#include <memory>
#include <vector>

using VPG_BANDS = std::vector<std::shared_ptr<float[]>>;

class VPG_WAVELET : public VPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    explicit VPG_WAVELET(VOL_STRUCT* volIn);
    VPG_WAVELET(VOL_STRUCT* volIn, VOL_STRUCT* voi);

    // NameWavelet 6, NbScale 2, Wt and Wave empty (Tools untouched).
    void SetDefaultParameters();
    // 0 transform, 1 frame, 2 deviations, 8 à trous; any other code: false, no message.
    [[nodiscard]] bool Apply();

    // The low-pass (high-pass) taps of the number as a 1 x n float matrix; an empty matrix for
    // "none" (high-pass: numbers other than 6 and 7; low-pass: numbers outside 3 .. 7).
    static MTH_MATRIX ChoiceWaveletDown(int number);
    static MTH_MATRIX ChoiceWaveletHigh(int number);

    // ---- 0: decimated transform ----
    // One periodic analysis step along direction 1 y, 2 x, 3 z of the sub-band whose sizes follow
    // from VolIn and the direction (X x Y x Z, X x Y/2 x Z, X/2 x Y/2 x Z): low[k] = sum_t
    // h[t] f[(2k + L/2 - t) mod n], high likewise with g; [low, high] with that axis halved. Empty
    // without input voxels, without a filter, or for an odd length or one below 2 along the axis.
    VPG_BANDS Filtering3DByWavelet(const float* data, const MTH_MATRIX* low, const MTH_MATRIX* high,
                                   int direction) const;
    // Wt_LH = the eight sub-bands of X/2 x Y/2 x Z/2 (stages y, x, z). "Pas de volume d'entrée!"
    // without input; false, Wt_LH empty, for a number without high-pass or an odd size or a size
    // below 2.
    [[nodiscard]] bool ComputeDiscreteWaveletTransform3D();

    // ---- 1, 2: wavelet frame ----
    // One undecimated step along direction 1 x, 2 z, 3 y of an X x Y x Z float volume (VolIn's
    // sizes): low[i] = sum_t h[t] f[(i + t 2^Scale) mod n], high[i] = sum_m (-1)^m h[m]
    // f[(i - m 2^Scale) mod n], indices wrapped however far the taps spread. [low, high], or empty
    // after "Pas de volume en entrée!" without input, or for a number outside 3 .. 7.
    VPG_BANDS Filtering3DForDWF(const float* data, int wavelet, int direction, int scale) const;
    // Wt_LH = the eight full-size sub-bands (NameWavelet, Scale), computed depth first. "Pas de
    // volume d'entrée!" without input; false, Wt_LH empty, for a number outside 3 .. 7 or a size
    // beyond 32767.
    [[nodiscard]] bool ComputeDiscreteWaveletFrame3D();
    // LLL alone as a new array; null with the message without input or for a refused number.
    [[nodiscard]] std::unique_ptr<float[]> ComputeApproximationOfDiscreteWaveletFrame3D();
    // Population deviation of the sub-band over the voxels within window / 2 of (x, y, z) inside
    // VolIn's sizes; 0 without input or for a zero variance.
    float ComputeStandardDeviation(const float* subband, int x, int y, int z, int window) const;
    // Wt_LH = the eight deviation volumes (window 3; 0 outside the mask), each sub-band reduced as
    // soon as it is made. "Erreur dans le calcul de la DWF!" after a failed frame.
    [[nodiscard]] bool ComputeStandardDeviationOfDecompositions();

    // ---- 8: à trous decomposition ----
    // Wt and Wave get NbScale smoothed and detail volumes (Wt[s - 1] - Wt[s], the input first);
    // VolOut = floor of the last smoothed volume. "Pas de volume d'entrée ou de sortie!",
    // "Les volumes d'entrée et de sortie n'ont pas les mêmes dimensions!"; false, lists untouched,
    // for a Direction outside 9 .. 12, NbScale below 1 or above 30, or a mask of other sizes.
    [[nodiscard]] bool WaveletATrous();
    // w x w x w kernels, w = 2 2^j + 1, all 0 but the line through the centre along the axis: 6 at
    // the centre, 4 at +-2^(j - 1), 1 at +-2^j. Null for j outside 1 .. 6.
    [[nodiscard]] static std::unique_ptr<float[]> Mask_x(int j);
    [[nodiscard]] static std::unique_ptr<float[]> Mask_y(int j);
    [[nodiscard]] static std::unique_ptr<float[]> Mask_z(int j);
    // Correlation of X x Y x Z floats with a wx x wy x wz mask, divided by |sum| (1.0 below 0.001),
    // indices mirrored about the faces (folding until inside); with the mask volume (Voi) only its
    // 32761 voxels are filtered, the others copied. Zero taps are never read. Null for null data or
    // mask, and after "Taille du filtre invalide" for an even size or one below 1. The last
    // argument is not read.
    [[nodiscard]] std::unique_ptr<float[]> ApplyFilter(const float* data, int X, int Y, int Z,
                                                       const float* mask, int wx, int wy, int wz,
                                                       VOL_STRUCT* volume) const;

    // ---- accessors ----
    int GetNameWavelet() const { return NameWavelet; }
    void SetNameWavelet(const int v) { NameWavelet = v; }
    int GetScale() const { return Scale; }
    void SetScale(const int v) { Scale = v; }
    void SetNbScale(const int v) { NbScale = v; }
    void SetDirection(const int v) { Direction = v; }
    VPG_BANDS GetWt_LH() const { return Wt_LH; }
    // Shares the given arrays.
    void SetWt_LH(const VPG_BANDS& v) { Wt_LH = v; }
    VPG_BANDS GetWt() const { return Wt; }
    VPG_BANDS GetWave() const { return Wave; }
    double GetThrFactor() const { return ThrFactor; }
    void SetThrFactor(const double v) { ThrFactor = v; }
    int GetWindowSize() const { return WindowSize; }
    void SetWindowSize(const int v) { WindowSize = v; }
    int GetChoiceModality() const { return ChoiceModality; }
    void SetChoiceModality(const int v) { ChoiceModality = v; }

  protected:
    int NameWavelet = 6;
    int NbScale = 2;
    int Scale = 0;
    int Direction = 9;
    VPG_BANDS Wt;
    VPG_BANDS Wave;
    VPG_BANDS Wt_LH;
    // Stored for clients; no operation reads them.
    double ThrFactor = 0.0;
    int WindowSize = 0;
    int ChoiceModality = 0;
};
