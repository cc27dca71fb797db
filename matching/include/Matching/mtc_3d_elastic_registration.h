// Elastic registration: the floating volume is deformed onto the reference by one displacement
// per axis that varies along that axis only (x with the column, y with the row, z with the slice),
// each the weighted sum of a few smooth basis functions (a constant and sine waves). The weights
// (coefficients, x first, then y, then z; displacements in floating voxels) are the parameters that
// Powell's method optimises; each evaluation resamples a copy of the floating volume at the nearest
// displaced voxel and measures its similarity to the reference.
//
// Criteria: 20 correlation ratio, 23 least squares, 24 mutual information (VPG_STATISTIC2), 21 the
// class's own mutual information (cost -1000 x the information in nats). Other codes measure
// nothing and Apply gives null.
//
// The volumes are never owned. The deformed copy, the tables and the coefficients belong to the
// object and live until it is deleted.
#pragma once

#include <Maths/mth_funct.h>
#include <Maths/mth_matrix.h>

#include <memory>
#include <vector>

class VOL_STRUCT;
class VPG_STATISTIC2;

class MTC_3D_ELASTIC_REGISTRATION : public MTH_FUNCT {
  public:
    // nbParams must equal nbBasisX + nbBasisY + nbBasisZ (Apply refuses otherwise). The double and
    // the short after the criterion are kept and read by nothing. The deformed copy starts as a copy
    // of flot (none when flot has no voxels).
    MTC_3D_ELASTIC_REGISTRATION(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion,
                                double spareValue, short spareCode, int nbBasisX, int nbBasisY, int nbBasisZ);
    ~MTC_3D_ELASTIC_REGISTRATION() override;

    void SetCriterion(short c) { Criterion = c; }
    // Replaces the two pointers only: a new floating volume must have the first one's voxel counts.
    void SetVolumes(VOL_STRUCT* ref, VOL_STRUCT* flot);

    // Fills rows 0 .. n - 1 of an n x k table: column 0 8 / sqrt(n), column j
    // 8 sqrt(2 / n) sin(pi (2i + 1) j / (2n)), so that a constant coefficient of 1 on a 64-voxel axis
    // moves by one voxel. A null table shows "erreur d'allocation".
    void DCTFunction(int n, MTH_MATRIX* basis, int k);
    // The value table of the reference (which 0) or of vol (InFlot when null): one bin per value
    // present, ascending. False without header or voxels.
    [[nodiscard]] bool ComputeHistogramme(int which, VOL_STRUCT* vol);
    // A zeroed joint histogram for the current bin counts. False before both tables.
    [[nodiscard]] bool PrepareJointHistogramme();
    // The mutual information (nats) of vol's voxels against the reference values they fall on (index
    // per axis truncated toward zero; outside the reference: reference bin 0). Voxels whose value
    // has no table entry count nowhere.
    [[nodiscard]] bool ComputeJointHistogramme(VOL_STRUCT* vol, double* mi);
    // Runs the registration from zero coefficients (Powell, 100 iterations, precision 0.01). On
    // success the coefficients are the optimum and the deformed copy is deformed by them; it is
    // returned (owned by the object). Null on failure; criterion 20 with volumes that already
    // correlate at 0.95 or better returns the undeformed copy with zero coefficients instead.
    [[nodiscard]] VOL_STRUCT* Apply();
    void Evaluate() override;

    VOL_STRUCT* GetDeformedFlot() const { return DeformedFlot.get(); }
    // nbParams values; all 0 until Apply succeeds.
    const double* GetCoefficients() const { return Coefficients.data(); }
    short GetCriterion() const { return Criterion; }
    const MTH_MATRIX* GetBasisX() const { return BasisX.get(); }
    const MTH_MATRIX* GetBasisY() const { return BasisY.get(); }
    const MTH_MATRIX* GetBasisZ() const { return BasisZ.get(); }
    int GetNbRefBins() const { return NbRefBins; }
    int GetNbFlotBins() const { return NbFlotBins; }

  protected:
    VOL_STRUCT* InRef = nullptr;
    VOL_STRUCT* InFlot = nullptr;
    std::unique_ptr<VPG_STATISTIC2> Statistic;
    std::unique_ptr<VOL_STRUCT> DeformedFlot;
    short Criterion = 0;
    double SpareValue = 0.0;
    short SpareCode = 0;
    std::vector<int> RefLut;
    int RefLutSize = 0;
    int NbRefBins = 0;
    int RefMin = 0;
    std::vector<int> FlotLut;
    int FlotLutSize = 0;
    int NbFlotBins = 0;
    int FlotMin = 0;
    std::vector<int> JointHisto;  // cell (r, f) at r + f NbRefBins
    int NbBasisX = 0, NbBasisY = 0, NbBasisZ = 0;
    std::unique_ptr<MTH_MATRIX> BasisX, BasisY, BasisZ;
    std::vector<double> Coefficients;

    // The three basis tables for X, Y, Z voxels (none for a count of 0); false when one cannot be had.
    bool BuildBasisTables(int X, int Y, int Z);

  private:
    bool CountsValid() const;
};
