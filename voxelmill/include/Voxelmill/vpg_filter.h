// 3D convolution kernels and the filter operations built on them: the kernel records VPG_FILTER
// and VPG_FILTER_1D, the base VPG_FILTER_VIRTUAL that holds the current kernel and builds the
// numbered catalogue kernels, and VPG_FILTER_PROCESSING (convolution, Gaussian smoothing, the
// majority filter, Deriche's recursive filters, the brain segmentation chain, millimetre-space
// and separable convolution, the Nagao and fuzzy adaptive filters, Gabor filtering and contrast
// enhancement).
//
// Every operation refuses (0 or false, nothing written) an output or a mask whose sizes differ
// from the input's, with "Taille du volume de sortie invalide" for the output.
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <cstdint>
#include <memory>
#include <vector>

// A kernel over weights it does not own: element i + SizeX (j + SizeY k) for position (i, j, k).
// Real weights win when both pointers are set.
class VPG_FILTER {
  public:
    VPG_FILTER(int* data, short sx, short sy, short sz) : DataFilter(data), SizeX(sx), SizeY(sy), SizeZ(sz) {}
    VPG_FILTER(double* data, short sx, short sy, short sz)
        : DatadFilter(data), SizeX(sx), SizeY(sy), SizeZ(sz) {}
    // An empty kernel (no weights, sizes 0) to fill with the setters; the argument is not read.
    explicit VPG_FILTER(int) {}

    int* GetDataFilter() const { return DataFilter; }
    double* GetDatadFilter() const { return DatadFilter; }
    short GetSizeX() const { return SizeX; }
    short GetSizeY() const { return SizeY; }
    short GetSizeZ() const { return SizeZ; }
    void SetDataFilter(int* d) { DataFilter = d; }
    void SetDatadFilter(double* d) { DatadFilter = d; }
    void SetSizeX(const short s) { SizeX = s; }
    void SetSizeY(const short s) { SizeY = s; }
    void SetSizeZ(const short s) { SizeZ = s; }

    // The weight at index as a double; 0.0 without weights. An index outside 0 .. size - 1 shows
    // "Extérieur du filtre" and gives 0.0.
    double GetDataFilterValue(int index) const;

  private:
    int* DataFilter = nullptr;
    double* DatadFilter = nullptr;
    short SizeX = 0;
    short SizeY = 0;
    short SizeZ = 0;
};

// A 1D kernel over weights it does not own; the centre is Size / 2. Real weights win when both
// pointers are set.
class VPG_FILTER_1D {
  public:
    VPG_FILTER_1D(int* data, short size) : DataFilter(data), Size(size) {}
    VPG_FILTER_1D(double* data, short size) : DatadFilter(data), Size(size) {}

    int* GetDataFilter() const { return DataFilter; }
    double* GetDatadFilter() const { return DatadFilter; }
    short GetSize() const { return Size; }
    void SetDataFilter(int* d) { DataFilter = d; }
    void SetDatadFilter(double* d) { DatadFilter = d; }
    void SetSize(const short s) { Size = s; }

    // The weight at index; 0.0 without weights; "Extérieur du filtre" and 0.0 outside 0 .. Size - 1.
    double GetDataFilterValue(int index) const;
    // Stores value at index (truncated toward zero in an integer kernel); "Extérieur du filtre"
    // outside 0 .. Size - 1; nothing without weights. Always 0.0.
    double SetDataFilterValue(int index, double value);

  private:
    int* DataFilter = nullptr;
    double* DatadFilter = nullptr;
    short Size = 0;
};

class VPG_FILTER_VIRTUAL : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    VPG_FILTER_VIRTUAL() = default;

    VPG_FILTER* GetFilter() const { return Filter.get(); }
    // Installs an integer kernel over the caller's array (not copied; it must outlive its use).
    void SetFilter(int* data, short sx, short sy, short sz);
    // Installs an integer kernel with k's integer weights and sizes; k's real weights are not
    // carried over. A null k installs an empty kernel.
    void SetFilter(VPG_FILTER* k);
    // Installs catalogue kernel n: 0 .. 16, 21 (3-4-5 chamfer steps) and 101 (5 x 5 x 3); any other number
    // gives a kernel of z size 0 that every convolution refuses. The object holds the weights.
    void SetDefinedFilter(short n);

  protected:
    std::unique_ptr<VPG_FILTER> Filter;
    std::vector<int> DefinedWeights;  // weights of the installed catalogue kernel
};

class VPG_FILTER_PROCESSING : public VPG_FILTER_VIRTUAL {
  public:
    explicit VPG_FILTER_PROCESSING(VOL_STRUCT* vol);
    VPG_FILTER_PROCESSING(VOL_STRUCT* vol, VOL_STRUCT* voi);
    ~VPG_FILTER_PROCESSING() = default;
    VPG_FILTER_PROCESSING(const VPG_FILTER_PROCESSING&) = delete;
    VPG_FILTER_PROCESSING& operator=(const VPG_FILTER_PROCESSING&) = delete;

    // Code 6, kernel 12, binary brain segmentation off; other parameters unchanged.
    void SetDefaultParameters();
    // The same catalogue as SetDefinedFilter.
    void GetDefinedFilter(short n) { SetDefinedFilter(n); }

    // 6: ApplyFilter with the current kernel and border 0; 12: PepperAndSaltFilter (border 1);
    // 30, 31: DericheSmooth, DericheDerivative; 32: Gauss; 33: FuzzyAdaptative for a fuzzy input,
    // else Nagao; 34: BrainSegmentation; 36: GaborWavelet; 37: EnhancedVolume. Each gives its
    // operation's result; other codes give 0 with nothing written.
    [[nodiscard]] int Apply();

    // Convolution of VolIn into VolOut with k, normalised by the single-precision sum of the
    // weights less the weights of neighbours without value (a negative norm negated, one below
    // 0.001 taken as 1). Neighbours beyond an edge are reflected about the edge voxel, folding
    // again until inside, so volumes thinner than the kernel are read inside. Voxels without
    // value or outside the mask are copied. Results are truncated toward zero and saturated.
    // Border 1 first gives the output the input's modality and header; border 2 shows
    // "Non géré actuellement : mise à zéro...". 0 without message when a volume or k is missing;
    // "Taille du filtre invalide" for an even or non-positive kernel size; "Taille du volume de
    // sortie invalide" for an output of other sizes; 0 for a mask of other sizes. The last
    // argument is not read.
    [[nodiscard]] int ApplyFilter(VPG_FILTER* k, short border, short unused = 0);

    void SetGaussParameters(int sx, int sy, int sz, double sigma) {
        GaussSizeX = sx;
        GaussSizeY = sy;
        GaussSizeZ = sz;
        GaussSigma = sigma;
    }
    // Convolution with the Gaussian of GaussSigma over full sizes GaussSize*; returns ApplyFilter's
    // result. False without a message for sigma <= 0 (or not finite) or sizes beyond 32767.
    [[nodiscard]] bool Gauss();

    // ---- majority, Deriche and brain segmentation ----
    // Majority filter of a two-valued volume over the current kernel's box (its weights are not
    // read): a voxel at least a half-size from every face becomes 32761 when fewer than half the
    // box's voxels (trunc(n / 2 + 0.5)) are 0, else 0; the others keep the border filling (0: 0,
    // 1: the input, 2: 0 and "Non géré actuellement : mise à zéro...", other: 32761). With a mask,
    // voxels outside it take their input value. Range stored 0 and 1 without a mask, else the
    // extremes of the 0s and copied values. 0 without volumes; "Taille du filtre invalide" for an
    // even or non-positive kernel size.
    [[nodiscard]] int PepperAndSaltFilter(short border);
    // Deriche's recursive smoothing (alpha 3.7) of every line along DericheDirection (0 x, 1 y,
    // 2 z; another value filters nothing), voxels without value included, results truncated toward
    // zero and saturated; a line of one voxel uses only the first terms. Range recomputed. The mask
    // is not read. False without volumes.
    [[nodiscard]] bool DericheSmooth();
    // Smoothing along the two other axes, then Deriche's derivative along DericheDirection, through
    // one temporary volume; DericheDirection is left at the second smoothing's axis (2 after 0 or
    // 1, 1 after 2). False for a direction other than 0, 1, 2, and, after "Application error of
    // smoothing" (error, "Error"), when a smoothing fails; VolIn and VolOut are always restored.
    [[nodiscard]] bool DericheDerivative();
    void SetDericheDirection(const short d) { DericheDirection = d; }
    short GetDericheDirection() const { return DericheDirection; }
    // The brain mask by a fixed chain (threshold 40, majority filter, largest components,
    // three-class fit, morphology) and the grey-matter histogram fit written to VolOut. With the
    // binary flag the fit reads the mask itself, else the masked grey values. False when a stage
    // fails (with that stage's messages); otherwise the histogram fit's result.
    [[nodiscard]] bool BrainSegmentation();
    void SetBinaryBrainSegmentationFlag(bool f) { BinaryBrainSegmentationFlag = f; }

    // ---- millimetre-space and separable convolution ----
    // Convolution whose kernel positions lie (i - SizeX / 2) extentX / SizeX mm from the centre
    // (likewise in y, z), sampled with GetValue8Neighbors and truncated; real weights only. Samples
    // without value leave the norm; a negative norm is negated, one below 0.001 taken as 1.
    // Without a mask every voxel is computed; with one only the voxels at least a half-size from
    // the x and y faces are visited (others keep the output's values), and of those the voxels
    // outside the mask or without value are copied. 0 without volumes; messages "Taille du filtre
    // invalide", "Taille du volume de sortie invalide", "Taille des voxels du volume de sortie
    // invalide", "Type de données du filtre invalide".
    [[nodiscard]] int ApplyFilterInMillimeters(VPG_FILTER* k, double extentX, double extentY, double extentZ,
                                               bool progress);
    // ApplyFilterInMillimeters with the Gaussian of sigma mm over nx x ny x nz weights spread over
    // the extents. "Taille du filtre invalide" for an even or non-positive count.
    [[nodiscard]] int Vpg_GaussSmoothInMillimeters(double extentX, double extentY, double extentZ,
                                                   double sigma, int nx, int ny, int nz, bool progress);
    // Separable convolution: x into WorkBuffer1, y into WorkBuffer2, z into VolOut, each stage
    // normalised by the sum of the absolute weights less those of neighbours without value. A
    // stage reads the previous stage's values truncated toward zero; voxels within a half-size of
    // the stage's faces keep the border filling (0: 0; 1: the previous stage; 2: 0 and "Non géré
    // actuellement : mise à zéro..."; other: 32761); a null kernel leaves its whole stage at the
    // filling. Range recomputed. 0 without volumes; "Taille du filtre en x invalide", "Norme du
    // filtre en x =0" (y, z likewise), "Taille du volume de sortie invalide". The work volumes
    // follow the input's sizes.
    [[nodiscard]] int ApplyFilter(VPG_FILTER_1D* fx, VPG_FILTER_1D* fy, VPG_FILTER_1D* fz, short border,
                                  short unused, bool progress);
    // Convolution of an nx x ny x nz array of doubles into WorkBuffer1 (which takes those sizes),
    // without reflection: values above 32760 are copied, neighbours above 32760 leave the norm,
    // elements within a half-size of a face are 0.0. Refused without effect for an even or
    // non-positive kernel size, a kernel without integer weights, sizes not positive or an array
    // larger than WorkBuffer1 (when it already exists with other sizes).
    void ApplyFilterDouble(VPG_FILTER* k, double* data, int nx, int ny, int nz);
    // The work volumes (X x Y x Z int32 values), empty before a separable convolution.
    const std::vector<int32_t>& GetWorkBuffer1() const { return WorkBuffer1; }
    const std::vector<int32_t>& GetWorkBuffer2() const { return WorkBuffer2; }

    // ---- edge-preserving, Gabor and contrast enhancement ----
    // 3D Nagao filter: each voxel with value (and in the mask) takes the rounded mean of the first of
    // sixteen sub-windows of least variance; others 0. Range stored: the extremes written.
    [[nodiscard]] bool Nagao();
    // Fuzzy adaptive filter of a membership volume (precision 10000): inner voxels of membership in
    // (0.0001, 1] take the aggregate of the sub-window of largest lower bound; the others get 32761.
    [[nodiscard]] bool FuzzyAdaptative();
    // a b / (a b + 1) in single precision.
    float MergeOperator(float a, float b) const;
    void SetGaborParameters(double sx, double sy, double sz, double frequency, double angle) {
        GaborSigmaX = sx;
        GaborSigmaY = sy;
        GaborSigmaZ = sz;
        GaborFrequency = frequency;
        GaborAngle = angle;
    }
    // Convolution (border 1) with the Gabor kernel of half-sizes floor(sigma) per axis, envelope
    // exp(-0.5 ((x'/sx)^2 + (y'/sy)^2 + (k/sz)^2)); ApplyFilter's result.
    [[nodiscard]] bool GaborWavelet();
    void SetEnhanceParameters(double p1, double p2, int function, int halfWidth) {
        EnhanceParameter1 = p1;
        EnhanceParameter2 = p2;
        EnhanceFunction = function;
        EnhanceHalfWidth = halfWidth;
    }
    // Local contrast enhancement over boxes of half-width EnhanceHalfWidth; at most 255 written.
    // "image de sortie non allouée" and 0 without output.
    [[nodiscard]] int EnhancedVolume();
    // The mid-grey value of every voxel: floor of the mean of its in-plane diagonal neighbours in
    // the planes z - 1 .. z + 1 that exist; the voxel's own value when it has none. Null when the
    // array cannot be had.
    [[nodiscard]] std::unique_ptr<int[]> MidGreyOfVolume(const int* values, int sx, int sy, int sz) const;
    // The contrast function EnhanceFunction (1 .. 4) of c; 0.0 for another function.
    double ApplyFunction3D(double c) const;
    void SetRayon(double r) { Rayon = r; }
    int GetGaussSizeX() const { return GaussSizeX; }
    int GetGaussSizeY() const { return GaussSizeY; }
    int GetGaussSizeZ() const { return GaussSizeZ; }
    double GetGaussSigma() const { return GaussSigma; }

  protected:
    // Output (and mask) of the input's sizes, else the message for the output and false.
    bool OutputFits();
    // Volumes with voxels, a kernel of odd positive sizes and an output of the input's sizes; a bad
    // kernel or output gets its message. False when the filter cannot run.
    bool KernelAndVolumesUsable(VPG_FILTER* k);
    // DericheSmooth's or the derivative's line filter of VolIn into VolOut along axis.
    void DericheLines(int axis, bool derivative);

    // Hold the truncated stage values the next stage reads.
    std::vector<int32_t> WorkBuffer1;
    std::vector<int32_t> WorkBuffer2;
    short DericheDirection = 0;
    bool BinaryBrainSegmentationFlag = false;
    int GaussSizeX = 0, GaussSizeY = 0, GaussSizeZ = 0;
    double GaussSigma = 0.0;
    double Rayon = 0.0;
    double GaborSigmaX = 0.0, GaborSigmaY = 0.0, GaborSigmaZ = 0.0, GaborFrequency = 0.0, GaborAngle = 0.0;
    int EnhanceHalfWidth = 0, EnhanceFunction = 0;
    double EnhanceParameter1 = 0.0, EnhanceParameter2 = 0.0;
};
