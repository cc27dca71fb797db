// 3D convolution kernels and the filter operations built on them: the kernel record VPG_FILTER,
// the base VPG_FILTER_VIRTUAL that holds the current kernel and builds the numbered catalogue
// kernels, and VPG_FILTER_PROCESSING (convolution, Gaussian smoothing).
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <memory>
#include <vector>

// A kernel over weights it does not own: element i + SizeX (j + SizeY k) for position (i, j, k).
// Real weights win when both pointers are set.
class VPG_FILTER {
public:
    VPG_FILTER(int* data, short sx, short sy, short sz) : DataFilter(data), SizeX(sx), SizeY(sy), SizeZ(sz) {}
    VPG_FILTER(double* data, short sx, short sy, short sz) : DatadFilter(data), SizeX(sx), SizeY(sy), SizeZ(sz) {}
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

class VPG_FILTER_VIRTUAL : public VPG_ONE_INPUT_ONE_OUTPUT {
public:
    VPG_FILTER_VIRTUAL() = default;

    VPG_FILTER* GetFilter() const { return Filter.get(); }
    // Installs an integer kernel over the caller's array (not copied; it must outlive its use).
    void SetFilter(int* data, short sx, short sy, short sz);
    // Installs an integer kernel with k's integer weights and sizes; k's real weights are not
    // carried over. A null k installs an empty kernel.
    void SetFilter(VPG_FILTER* k);
    // Installs catalogue kernel n: 0 .. 16, 21 (3-4-5 chamfer steps) and 101 (5 x 5 x 3); any other number gives a kernel
    // of z size 0 that every convolution refuses. The object holds the weights.
    void SetDefinedFilter(short n);

protected:
    std::unique_ptr<VPG_FILTER> Filter;
    std::vector<int> DefinedWeights;  // weights of the installed catalogue kernel
};

class VPG_FILTER_PROCESSING : public VPG_FILTER_VIRTUAL {
public:
    explicit VPG_FILTER_PROCESSING(VOL_STRUCT* vol);
    VPG_FILTER_PROCESSING(VOL_STRUCT* vol, VOL_STRUCT* voi);
    ~VPG_FILTER_PROCESSING();
    VPG_FILTER_PROCESSING(const VPG_FILTER_PROCESSING&) = delete;
    VPG_FILTER_PROCESSING& operator=(const VPG_FILTER_PROCESSING&) = delete;

    // Code 6, kernel 12, binary brain segmentation off; other parameters unchanged.
    void SetDefaultParameters();
    // The same catalogue as SetDefinedFilter.
    void GetDefinedFilter(short n) { SetDefinedFilter(n); }

    // 6: ApplyFilter with the current kernel and border 0; 32: Gauss. Other codes give 0 with
    // nothing written.
    int Apply();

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
    int ApplyFilter(VPG_FILTER* k, short border, short unused = 0);

    void SetGaussParameters(int sx, int sy, int sz, double sigma) {
        GaussSizeX = sx;
        GaussSizeY = sy;
        GaussSizeZ = sz;
        GaussSigma = sigma;
    }
    // Convolution with the Gaussian of GaussSigma over full sizes GaussSize*; returns ApplyFilter's
    // result. False without a message for sigma <= 0 (or not finite) or sizes beyond 32767.
    bool Gauss();

    void SetDericheDirection(const short d) { DericheDirection = d; }
    void SetBinaryBrainSegmentationFlag(bool f) { BinaryBrainSegmentationFlag = f; }
    void SetRayon(double r) { Rayon = r; }
    int GetGaussSizeX() const { return GaussSizeX; }
    int GetGaussSizeY() const { return GaussSizeY; }
    int GetGaussSizeZ() const { return GaussSizeZ; }
    double GetGaussSigma() const { return GaussSigma; }

protected:
    double* WorkBuffer1 = nullptr;
    double* WorkBuffer2 = nullptr;
    short DericheDirection = 0;
    bool BinaryBrainSegmentationFlag = false;
    int GaussSizeX = 0, GaussSizeY = 0, GaussSizeZ = 0;
    double GaussSigma = 0.0;
    double Rayon = 0.0;
    double GaborSigmaX = 0.0, GaborSigmaY = 0.0, GaborSigmaZ = 0.0, GaborFrequency = 0.0, GaborAngle = 0.0;
    int EnhanceHalfWidth = 0, EnhanceFunction = 0;
    double EnhanceParameter1 = 0.0, EnhanceParameter2 = 0.0;
};
