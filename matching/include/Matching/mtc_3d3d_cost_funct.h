// The similarity cost that the iconic 3D/3D registration minimises: each evaluation moves a copy
// of the floating volume by the current parameters (the layout of mtc_matching.h) and measures
// how well it matches the reference volume. Smaller is better: similarities enter negated.
//
// Criteria: 20 correlation ratio, 23 least squares, 24 mutual information (all three measured by
// VPG_STATISTIC2 on (InRef, TransformedFlot)); 21 mutual information from the class's own joint
// histogram. Any other criterion, an object built without both volumes, a transformation or a
// measure that fails, or criterion 21 before the three preparation calls: the cost 1e32.
//
// Criterion 21: each sampled floating voxel (every StepX-th along x, and so on) keeps its value and
// is placed in patient space by the moved copy's header, then projected onto the reference grid
// (index (int)(u + 0.5) per axis, so -1.4 reads index 0 and -1.5 falls outside). A sample outside
// the reference volume counts in reference bin 0 (the 8-bit class skips it). A sample whose
// floating or reference value has no table entry (no-value voxels, values outside the volume's
// range) counts nowhere. With InterpolateHisto the reference value is VOL_DATA::GetValue8Neighbors
// at the position, rounded, and counts like a nearest one. The voxels are read from InFlot, or from
// the moved copy for the tools that move voxels themselves (shears: 3, 12 and 13 values).
//
// Tools by number of parameters: 3 shearing (27), 6 rigid (25), 9 affine (20), 12 general affine
// (26, its shears applied to the voxels), 13 shearing (27; unknown to the 8-bit class). Other
// counts run the transformation as it was last set.
//
// Volumes are never owned. An evaluation allocates nothing. Without precisions the cost depends on
// the parameters alone (the minimisers reuse the costs they already have). The floating voxels are
// copied into the moved copy once, by the first rigid move, and again only after a tool that moves
// voxels.
#pragma once

#include <Maths/mth_funct.h>
#include <Maths/mth_point.h>

#include <memory>
#include <vector>

class VOL_STRUCT;
struct VOL_HEADER;
class VPG_STATISTIC2;
class VPG_TRANSFORMATION;
struct VPG_MUTUAL_INFO;

class MTC_3D3D_COST_FUNCT : public MTH_FUNCT {
  public:
    // Steps 1.
    MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion, bool interpolated);
    // Steps below 1 count as 1; fourth is kept and read by nothing.
    MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion, bool interpolated,
                        int stepX, int stepY, int stepZ, int fourth);
    ~MTC_3D3D_COST_FUNCT() override;

    void SetCriterion(short c) { Criterion = c; }
    void SetShearing(short s) { Shearing = s != 0; }
    // Stores the two pointers only: Reinitialise and the preparation calls follow.
    void SetVolumes(VOL_STRUCT* ref, VOL_STRUCT* flot) {
        InRef = ref;
        InFlot = flot;
        PreparedTables = false;
        MovedHoldsFlotVoxels = false;
    }
    void SetInterpolateHisto(bool b) { InterpolateHisto = b; }
    void SetNormalised(bool b) { Normalised = b; }
    void SetDataChange(bool b);
    // One precision per parameter (borrowed: the caller keeps the array alive while it is set):
    // each Evaluate truncates the parameters toward zero to multiples of them and skips the work
    // when they equal the last evaluated ones (all 0 right after this call). Null turns it off. A
    // precision that is not positive leaves its parameter as it is.
    void SetParamPrec(const double* precisions);

    // The value tables of InRef and InFlot (their cached ranges recomputed first): one bin per
    // value present, in ascending order. False without header or voxels.
    [[nodiscard]] bool ComputeHistogramme1();
    [[nodiscard]] bool ComputeHistogramme2();
    // The joint histogram, marginals and geometry cache. False before both tables, or when the
    // moved copy's sizes differ from InFlot's.
    [[nodiscard]] bool PrepareJointHistogramme();
    // Criterion 21 for the floating voxels placed by moved's header into *result (the normalised
    // form with SetNormalised(true)); InfoMut filled. False when not prepared or moved is unusable.
    [[nodiscard]] bool ComputeJointHistogramme(VOL_STRUCT* moved, double* result);
    // Frees the tables and rebuilds the moved copy, the transformation and the statistic on the
    // current volumes; clears the defined flag when InRef or InFlot has no voxels. Never sets it.
    void Reinitialise();
    void Evaluate() override;

    short GetCriterion() const { return Criterion; }
    VOL_STRUCT* GetTransformedFlot() const { return TransformedFlot.get(); }
    const VPG_MUTUAL_INFO* GetInfoMut() const { return InfoMut.get(); }
    const std::vector<int>& GetRefLut() const { return RefLut; }
    const std::vector<int>& GetFlotLut() const { return FlotLut; }
    int GetNbRefBins() const { return NbRefBins; }
    int GetNbFlotBins() const { return NbFlotBins; }
    // The number of transformations run so far (what the parameter cache saves).
    long GetTransformationCount() const { return TransformationCount; }
    int GetStepX() const { return StepX; }
    int GetStepY() const { return StepY; }
    int GetStepZ() const { return StepZ; }

  protected:
    // The 8-bit class: low bytes, samples outside the reference skipped, 13 values unknown.
    MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion, bool interpolated,
                        int stepX, int stepY, int stepZ, int fourth, bool lowByte);

    VOL_STRUCT* InRef = nullptr;
    VOL_STRUCT* InFlot = nullptr;
    std::unique_ptr<VOL_STRUCT> TransformedFlot;
    std::unique_ptr<VPG_STATISTIC2> Statistic;
    short Criterion = 0;
    bool Shearing = false;
    std::vector<int> RefLut;
    int RefLutSize = 0;
    int NbRefBins = 0;
    std::vector<int> FlotLut;
    int FlotLutSize = 0;
    int NbFlotBins = 0;
    std::vector<int> JointHisto;  // cell (r, f) at f NbRefBins + r
    bool InterpolateHisto = false;
    bool Normalised = false;
    bool UseParamPrec = false;
    const double* ParamPrec = nullptr;
    std::vector<double> LastParameters;
    std::unique_ptr<VPG_MUTUAL_INFO> InfoMut;
    VOL_HEADER* RefHeader = nullptr;
    int RefSizeX = 0, RefSizeY = 0, RefSizeZ = 0;
    int FlotSizeX = 0, FlotSizeY = 0, FlotSizeZ = 0;
    double RefVoxelSizeX = 0.0, RefVoxelSizeY = 0.0, RefVoxelSizeZ = 0.0;
    int RefMin = 0, FlotMin = 0;
    MTH_3D_DOUBLE RefAxisX, RefAxisY, RefAxisZ;
    MTH_3D_DOUBLE RefCorner;
    const short* RefData = nullptr;
    const short* FlotData = nullptr;
    std::vector<int> RefMarginal;
    std::vector<int> FlotMarginal;
    int StepX = 1, StepY = 1, StepZ = 1;
    int Fourth = 0;
    std::unique_ptr<VPG_TRANSFORMATION> Transformation;

  private:
    void Build();
    // The voxel value of a volume as this class reads it (the low byte for the 8-bit class).
    int Value(short v) const { return LowByte ? static_cast<int>(static_cast<unsigned char>(v)) : v; }
    bool Prepared() const;

    bool LowByte = false;
    bool PreparedTables = false;
    // The caller's SetDataChange; and whether the moved copy holds InFlot's voxels and range as
    // the last rigid move copied them.
    bool CopyVoxels = true;
    bool MovedHoldsFlotVoxels = false;
    int LastTool = 8;
    long TransformationCount = 0;
};

// The same cost for volumes whose values fit in one byte (0 .. 255): the low byte of every voxel is
// its value, a sample outside the reference volume counts nowhere, and 13 parameters are unknown.
class MTC_3D3D_COST_FUNCT_CHAR : public MTC_3D3D_COST_FUNCT {
  public:
    MTC_3D3D_COST_FUNCT_CHAR(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion,
                             bool interpolated, int stepX, int stepY, int stepZ, int fourth);
};
