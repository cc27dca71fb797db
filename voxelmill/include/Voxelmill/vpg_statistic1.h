// One-volume measures: the mean grey level, global fractal measures of the grey-level surface
// (fractal dimension by differential box counting, generalised dimension of order q, spectrum of
// generalised dimensions), and texture maps (3D co-occurrence matrix and Haralick parameters,
// local fractal dimension by the blanket method, local Hölder coefficients and multifractal
// spectrum, gradients, local window moments).
//
// Use: construct on the volume (and, optionally, a volume of interest), SetTools with a code,
// set the parameters the operation reads, Apply, then read GetResult or the getters.
//
// Conventions of the whole class:
// - A volume of interest selects the voxels where it holds exactly 32761 and must have the
//   input's sizes; an operation that reads it refuses (false, nothing written) a mask of other
//   sizes. The global fractal measures and the co-occurrence matrix do not read it.
// - Result arrays (Falpha, Holder, Gradient, StatLoc) and the co-occurrence matrix are shared:
//   a pointer fetched through a getter stays valid after the object is deleted or the operation
//   runs again. A re-run of codes 305 to 308 drops the previous array and makes a new one;
//   StatLoc is overwritten in place by codes 309 to 312 (a fetched pointer shows the new values)
//   and made anew only when the voxel count changed.
// - A failed scalar measure leaves Result unchanged. No measure returns NaN or infinity: where a
//   fit would have no point, no column or a zero scale, the operation returns false instead.
// - Voxel values of 32761 and above (no-value marks) take no part in the box counting of codes
//   2, 3, 4 nor in the co-occurrence matrix.
// - Messages go through Std_MessageDialog with the information icon and the caption "Information".
//   One object serves one thread; the volumes are never owned.
#pragma once

#include <Maths/mth_matrix.h>
#include <Voxelmill/vpg_processing.h>

#include <memory>
#include <vector>

// An inclusive box of voxel indices; bounds outside the volume are mirrored by the moment
// functions.
struct wstruct3d {
    int ymin;
    int ymax;
    int xmin;
    int xmax;
    int zmin;
    int zmax;
};

class VPG_STATISTIC1 : public VPG_ONE_INPUT_NO_OUTPUT {
  public:
    // VolIn = volIn, code 1, FDSizeBox -1, no matrix, no arrays.
    explicit VPG_STATISTIC1(VOL_STRUCT* volIn);
    // The same with a volume of interest.
    VPG_STATISTIC1(VOL_STRUCT* volIn, VOL_STRUCT* voi);
    VPG_STATISTIC1(const VPG_STATISTIC1&) = delete;
    VPG_STATISTIC1& operator=(const VPG_STATISTIC1&) = delete;
    ~VPG_STATISTIC1();

    // Code 1 (mean grey level); the object lets go of Falpha, Holder, StatLoc and Gradient (a
    // caller that fetched them keeps them).
    void SetDefaultParameters();
    // Runs the operation of Tools: 1, 2, 3, 4, 303 .. 312. Any other code: false, no message.
    [[nodiscard]] bool Apply();

    // ---- 1: mean grey level ----
    // Result = mean of the values below 32761 (inside the volume of interest when there is one),
    // -1.0 when none counts, divided by the precision truncated toward zero when that is neither
    // 1 nor 0. "Volume d'entrée non alloué" and false without input voxels.
    [[nodiscard]] bool AverageGL();

    // ---- 2, 3, 4: box counting of the grey-level surface ----
    // Columns of side s (origins s - 1 apart along x and y, every slice); a column's level count is
    // near(max / h) - near(min / h) + 1 over its valued voxels (near: halves go up), h the height
    // of one grey-level box. Columns without a valued voxel are left out. Each refreshes the
    // input's cached minimum and maximum; G = max - min + 1.
    //
    // 2: sides 2 .. FDSizeBox, h = G s / Y; Result = |slope| of ln(total count) on ln(Y / s).
    // " Pas de volume d'entrée! " without input; " Taille de la boite non initialisée! " for a
    // FDSizeBox below 2. False, no message, without voxels, with fewer than two sides or a side
    // without column.
    [[nodiscard]] bool FractalDimensionByDBCMethod();
    // 3: side 10, h = G 10 / Y, r = Y / 10; the 30 generalised dimensions D(0), D(2) .. D(30) in
    // float (base-10 logarithms) into FDHolderSpectrale, emptied first. Result untouched. False,
    // spectrum empty, without input (message " Pas de volume d'entrée! "), without header or
    // voxels, without column, with Y = 10 (a zero scale), or when a value is not finite.
    [[nodiscard]] bool HolderSpectral();
    // 4: sides 2, 4 .. 30, h = G s / 32; Result = D_q of q = FDq: -slope(ln(Y / s), H) for q = 1
    // (H = sum p ln p), else -slope(ln(Y / s), ln sum p^q) / (q - 1). Same failures as code 3
    // (a volume under 30 voxels along x or y has sides without columns), and an order so extreme
    // that a moment sum underflows or overflows.
    [[nodiscard]] bool MultiFractalDimension();

    // ---- 303, 304: co-occurrence matrix and Haralick parameters ----
    // 303: the symmetric matrix of the pairs (v, v + (Dx, Dy, Dz)), N = largest value below 32761
    // (at least 0) + 1, normalised by the number of counts (two per pair). Pairs with a no-value
    // or negative level, or a neighbour outside, are not counted. Counts are exact; each entry is
    // the single-precision quotient count / total (stored as a double). The matrix in CoocuMat is
    // filled when it is N x N of doubles, else replaced by a new one. " Pas de volume d'entrée! "
    // without input; false (the zero matrix left) when no pair counts or the matrix cannot be had.
    [[nodiscard]] bool ComputeOfCooccurrenceMatrix3D();
    // Level of voxel (column + dx, row + dy, slice + dz) of volume; -1 outside it (or no voxels).
    int Test_ndg3D(VOL_STRUCT* volume, int row, int column, int slice, int dx, int dy, int dz) const;
    // 304: HaralickParam = Maths function ChoiceParam (1 .. 14, the numbering of mth_texture.h) of
    // CoocuMat; another ChoiceParam: true, nothing computed. "La matrice d'entrée est NULL!" and
    // false without a matrix.
    [[nodiscard]] bool ApplyHaralickParameter();

    // ---- local fractal dimension by the blanket method ----
    // 3 - slope of ln(area) on ln(scale) at voxel (column, row, slice) of volume, window w (odd,
    // at least 3), scales 1 .. nbScales (at least 2). 0.0 when the parameters are refused or the
    // neighbourhood (w / 2 + 1 voxels each way) leaves the volume.
    double LocalBlanketMethod(VOL_STRUCT* volume, int row, int column, int slice, int w, int nbScales) const;
    // The dimension of every voxel (of the volume of interest; others 0) on the input extended by
    // a margin of (w + 2) / 2 voxels mirrored about the faces. Null without input voxels, for an
    // even w, w below 3, nbScales below 2, or a mask of other sizes.
    [[nodiscard]] std::unique_ptr<double[]> ComputeFDByLocalBlanketMethod(int w, int nbScales);

    // ---- 305, 306: local Hölder coefficients and multifractal spectrum ----
    // 305: Holder = per voxel the lower edge of the interval (of NbIntervalOfAlpha between the
    // smallest and largest coefficient) holding its coefficient; outside the volume of interest
    // 0. "Erreur, pas de volume d'entrée!" without input. False before any work for FDSizeBox
    // below 3, HolderMesure outside 1 .. 3, NbIntervalOfAlpha below 1, a normalising maximum of
    // 0 or less, or a header without a usable z / x voxel size ratio. Holder is dropped first.
    [[nodiscard]] bool ComputeOfHolderLocalCoeff();
    // 306: Holder as code 305 without the volume of interest, and Falpha = per voxel the slope of
    // ln(count) on ln(1 / size) of its interval's box counts at sizes 2 .. 64. Same refusals;
    // Falpha and Holder are dropped first.
    [[nodiscard]] bool ComputeOfLocalMultifractalSpectrum();
    // Per voxel of data (X x Y x Z, x fastest) the |slope| of ln(measure) on ln(r) over windows of
    // width r = 1, 3 .. FDSizeBox clipped at the faces (HolderMesure 1 maximum, 2 sum, 3 minimum);
    // 0 where a measure is 0 or less, and outside voi when voi is given. Null for the refused
    // parameters of code 305.
    [[nodiscard]] std::unique_ptr<double[]> ComputeOfAlphaLocal(const double* data, int X, int Y, int Z,
                                                                VOL_STRUCT* voi);
    // nbSizes x nbIntervals counts: at size j, the boxes (sizes[j] along x and y, sizes[j] / rz + 1
    // slices, rz the z / x ratio rounded half away from zero, at least 1) holding some voxel whose
    // holder value equals edges[k]. Sizes below 1 count nothing; an empty matrix for counts below 1.
    MTH_MATRIX ComputeOfFLocal(const double* holder, const double* edges, int X, int Y, int Z,
                               const double* sizes, int nbSizes, int nbIntervals);

    // ---- 307, 308: gradients ----
    // Forward differences (backward at the last index, 0 along an axis of size 1). 307: the
    // magnitude; 308: -(g . u) / |g|, u the direction from the centre (X / 2, Y / 2, Z / 2) with z
    // halved in the norm (0 at the centre or for a zero gradient). Outside the volume of interest
    // 0. "Oubli de charger un volume" and false without input; Gradient is dropped first.
    [[nodiscard]] bool GradientMagnitude();
    [[nodiscard]] bool DirectionalGradient();

    // ---- 309 .. 312: moments in a window of 2W + 1 voxels, mirrored at the faces ----
    // False, StatLoc untouched, without input voxels, for W below 1 or W at least a volume size,
    // or a mask of other sizes. Codes 311 and 312 store the fourth and the third moment
    // respectively: the names are kept as the callers know them.
    [[nodiscard]] bool AverageLocal();   // 309: type 0
    [[nodiscard]] bool StddevLocal();    // 310: type 1
    [[nodiscard]] bool SkewnessLocal();  // 311: type 3
    [[nodiscard]] bool KurtosisLocal();  // 312: type 2
    // out[(z Y + y) X + x] = ApplyFeatures of the window of half-width w around each voxel (of the
    // object's volume of interest; others 0). Nothing written for the refusals of codes 309 .. 312.
    void MeasureWindow(VOL_STRUCT* volume, int w, int type, double* out) const;
    // Type 0 mean, 1: 0.2 x deviation, 2: 100 x KurtosisGreyLevel + 128, 3: 10000 x SkewGreyLevel
    // + 128, another: -1.0.
    double ApplyFeatures(VOL_STRUCT* volume, const wstruct3d* window, int type) const;
    // Moments of the window's values, each index mirrored into the volume (-i below 0, 2N - 2 - i
    // from N, repeated until it falls inside). 0 for an empty window or a volume without voxels.
    double AverageGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const;
    // sqrt((S2 - S1^2 / n) / (n - 1)); 0 for fewer than two positions.
    double StddevGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const;
    // Mean of ((v - m) / s)^3 (the third standardised moment); 0 when s < 0.01.
    double KurtosisGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const;
    // Mean of ((v - m) / s)^4 (the fourth standardised moment); 0 when s < 0.01.
    double SkewGreyLevel(VOL_STRUCT* volume, const wstruct3d* window) const;

    // ---- accessors (stored without check) ----
    void SetFDSizeBox(const int v) { FDSizeBox = v; }
    int GetFDSizeBox() const { return FDSizeBox; }
    void SetFDq(const int v) { FDq = v; }
    int GetFDq() const { return FDq; }
    std::vector<float> GetFDHolderSpectrale() const { return FDHolderSpectrale; }
    std::shared_ptr<double[]> GetFalpha() const { return Falpha; }
    std::shared_ptr<double[]> GetHolder() const { return Holder; }
    void SetHolderMesure(const int v) { HolderMesure = v; }
    void SetNbIntervalOfAlpha(const int v) { NbIntervalOfAlpha = v; }
    void SetDx(const int v) { Dx = v; }
    void SetDy(const int v) { Dy = v; }
    void SetDz(const int v) { Dz = v; }
    std::shared_ptr<MTH_MATRIX> GetCooccuMat() const { return CoocuMat; }
    // Shares the caller's matrix: code 303 fills it when it has the right size, code 304 reads it.
    void SetCoocuMat(std::shared_ptr<MTH_MATRIX> m) { CoocuMat = std::move(m); }
    double GetHaralickParam() const { return HaralickParam; }
    void SetChoiceParam(const int v) { ChoiceParam = v; }
    std::shared_ptr<double[]> GetGradient() const { return Gradient; }
    void SetW(const int v) { W = v; }
    std::shared_ptr<double[]> GetStatLoc() const { return StatLoc; }

  protected:
    int FDSizeBox = -1;
    int FDq = 0;
    std::vector<float> FDHolderSpectrale;
    std::shared_ptr<double[]> Falpha;
    std::shared_ptr<double[]> Holder;
    int NbIntervalOfAlpha = 0;
    int HolderMesure = 0;
    int Dx = 0;
    int Dy = 0;
    int Dz = 0;
    std::shared_ptr<MTH_MATRIX> CoocuMat;
    int ChoiceParam = 0;
    double HaralickParam = 0.0;
    std::shared_ptr<double[]> Gradient;
    int W = 0;
    std::shared_ptr<double[]> StatLoc;

  private:
    size_t StatLocCount = 0;
    // Codes 309 .. 312.
    [[nodiscard]] bool LocalMoment(int type);
    // Codes 307, 308.
    [[nodiscard]] bool ComputeGradient(bool directional);
    // The checks and normalisation shared by 305 and 306: data = value / maximum (inside voi when
    // given). Null (and the reason shown when there is one) on refusal.
    [[nodiscard]] std::unique_ptr<double[]> NormalisedForHolder(VOL_STRUCT* voi);
    // Interval edges of the coefficients (over voi's voxels when given) and Holder from them;
    // interval[i] receives each voxel's interval number when not null.
    std::vector<double> QuantiseHolder(const double* alpha, VOL_STRUCT* voi, std::vector<int>* interval);
};
