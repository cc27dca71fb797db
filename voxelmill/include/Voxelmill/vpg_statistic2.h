// Two-volume measures, left in Result: the similarity of two volumes of the same anatomy that may
// lie in different positions (least squares, mutual information, correlation ratio: the costs of
// volume registration), and the overlap of two segmentations of one grid (Dice coefficient,
// overlay ratio, share properly contoured, error rate, volume difference ratio).
//
// Conventions of the whole class:
// - The sizes of both volumes are recorded once, by the constructors. A volume given later with
//   SetVolIn or SetInSecond must have the recorded sizes; the similarity measures refuse (false,
//   Result unchanged, no message) a volume without voxels, one whose sizes no longer match, and
//   for codes 2, 21, 22 one without header or whose header has a voxel size that is not positive
//   or a corner or axis that is not finite, rather than read outside it or return NaN.
// - Placing (codes 2, 21, 22): voxel (i, j, k) of one volume sits in patient space at
//   corner + i dx axis_x + j dy axis_y + k dz axis_z; its position in the other volume's voxel
//   units is the dot product of (position - other corner) with each of the other's axes, divided
//   by the other's voxel size. Nearest mode (SetInterpolated(false)) reads the voxel at
//   (int)(u + 0.5) per axis (truncation toward zero, so u in (-1.5, 0.5) reads index 0) and knows
//   when the position falls outside; interpolated mode (the default) reads
//   VOL_DATA::GetValue8Neighbors rounded half away from zero, which takes the border values
//   outside, so every position counts.
// - Histogram measures (codes 21, 22, 30): one bin per stored value from the volume's cached
//   minimum to its cached maximum (VOL_DATA::GetMin / GetMax, read at every call, never
//   recomputed here): K1 x K2 cells, cell b1 + b2 K1 with b = value - minimum. A value outside its
//   volume's cached range (a no-value mark, or extremes out of date) has no bin and its pair is
//   not counted; N is the number of pairs counted. The buffers are kept between calls and
//   allocated again whenever the cached ranges no longer match their sizes. A pair of ranges
//   needing more than 2^30 cells, or a cached maximum below the minimum, is refused like a buffer
//   that cannot be had: Result -1.0 and false, no message.
// - No measure returns NaN or infinity: a zero denominator gives the result named at each measure.
// - Overlap measures (codes 300 .. 319) compare voxels of equal index; they first refresh the
//   cached extremes of both volumes (SetMax, then SetMin, VolIn's then InSecond's).
// - The volumes are never owned; one object serves one thread.
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <memory>

// The entropies of the last mutual-information computation (natural logarithms). The registration
// fills the same ten doubles for its own histogram.
struct VPG_MUTUAL_INFO {
    double MutualInformation = 0.0;            // H1 + H2 - H12
    double NormalisedMutualInformation = 0.0;  // (H1 + H2) / H12; 1 when H12 is 0
    double JointEntropy = 0.0;                 // H12
    double Entropy1 = 0.0;                     // H1, the first volume's bins
    double Entropy2 = 0.0;                     // H2, the second volume's bins
    double Reserved[5] = {};                   // set to 0 at each computation
};
static_assert(sizeof(VPG_MUTUAL_INFO) == 10 * sizeof(double), "the record is ten doubles");

class VPG_STATISTIC2 : public VPG_TWO_INPUTS_NO_OUTPUT {
  public:
    // VolIn = volIn, InSecond = inSecond, code 2, interpolated, plain mutual information, no
    // buffers; records both volumes' sizes (0 for a volume without voxel store).
    VPG_STATISTIC2(VOL_STRUCT* volIn, VOL_STRUCT* inSecond);
    // The same with a mask volume, which is kept but read by no measure.
    VPG_STATISTIC2(VOL_STRUCT* volIn, VOL_STRUCT* inSecond, VOL_STRUCT* voi);
    VPG_STATISTIC2(const VPG_STATISTIC2&) = delete;
    VPG_STATISTIC2& operator=(const VPG_STATISTIC2&) = delete;
    ~VPG_STATISTIC2();

    // Code 2 (least squares).
    void SetDefaultParameters() { Tools = 2; }
    // Frees the record and the three histograms, so that the next histogram measure allocates
    // them again.
    void Reinitialise();
    // Runs the measure of Tools (2, 21, 22, 30, 300, 301, 302, 316, 319) and returns its outcome;
    // false, Result unchanged, for any other code.
    [[nodiscard]] bool Apply();

    // The record of the last mutual-information computation; null before the first and after
    // Reinitialise. The object keeps it.
    VPG_MUTUAL_INFO* GetInfoMut() const { return InfoMut.get(); }
    void SetInterpolated(const bool on) { Interpolated = on; }
    void SetNormalised(const bool on) { Normalised = on; }

    // ---- similarity measures ----

    // 2: Result = square root of the summed (g1 - g2)^2 (not divided) over the voxels of VolIn
    // placed in InSecond; nearest mode leaves out the voxels that fall outside (none inside gives
    // 0). Every value takes part as stored, no-value marks included.
    [[nodiscard]] bool ComputeLeastSquared();
    // 21: the joint histogram of InSecond's voxels against VolIn's values at their positions
    // (nearest mode: a position outside VolIn counts in bin b1 = 0); the record filled; Result =
    // its normalised form when SetNormalised(true), else the plain one. With nothing counted or a
    // joint entropy of 0 the mutual information is 0 and the normalised form 1.
    [[nodiscard]] bool ComputeMutualInformation();
    // 22: from the same joint histogram, Result = 1 - E[Var(b2 | b1)] / Var(b2), the correlation
    // ratio of the second volume's values given the first's (not symmetric). A second volume
    // without variance among the counted pairs gives 0 (no information) and true.
    [[nodiscard]] bool ComputeCorrelationRatio();
    // 30: the correlation ratio of code 22 over the voxel pairs of equal index, no geometry. The
    // histogram is prepared first; recorded sizes that differ then give Result -1.0 and false.
    [[nodiscard]] bool ComputeCorrelationRatioWithoutSpatialInformations();

    // ---- overlap measures: A the voxels of VolIn equal to 32761, B those of InSecond ----
    // Each refreshes both volumes' cached extremes, then returns false with Result unchanged for
    // volumes of different sizes (or without voxels) and when its denominator is 0.

    // 300: 2 |A n B| / (|A| + |B|).
    [[nodiscard]] bool ComputeDiceCoefficient();
    // 301: |A n B| / |A u B|.
    [[nodiscard]] bool ComputeOverlayRatio();
    // 302: |A n B| / |A|.
    [[nodiscard]] bool ComputeVolProperlyContoured();
    // 316: (voxels whose two values differ) / (non-zero voxels of InSecond).
    [[nodiscard]] bool ComputeErrors();
    // 319: (N2 - N1) / N1, N the non-zero voxels of each volume; positive when the second is larger.
    [[nodiscard]] bool ComputeVolumeDifferenceRatio();

  protected:
    std::unique_ptr<VPG_MUTUAL_INFO> InfoMut;
    bool Interpolated = true;
    bool Normalised = false;
    int SizeX1 = 0, SizeY1 = 0, SizeZ1 = 0;
    int SizeX2 = 0, SizeY2 = 0, SizeZ2 = 0;
    std::unique_ptr<unsigned int[]> JointHisto;
    std::unique_ptr<double[]> Histo1;
    std::unique_ptr<double[]> Histo2;

  private:
    // The lengths the buffers were allocated with (0 while absent).
    size_t JointHistoCells = 0;
    size_t Histo1Bins = 0;
    size_t Histo2Bins = 0;

    struct Bins;
    struct Placement;
    // Both volumes have voxels of the recorded sizes (and headers, when placed).
    bool InputsFit(bool placed) const;
    // K1 and K2 from the cached extremes; JointHisto of K1 K2 counts, cleared. False, Result -1.0,
    // when the ranges are refused or the buffer cannot be had.
    [[nodiscard]] bool PrepareJointHisto(Bins& bins);
    // Fills JointHisto with InSecond's voxels placed in VolIn; returns the pairs counted.
    size_t FillPlacedJointHisto(const Bins& bins);
    // The correlation ratio of the filled histogram into Result.
    [[nodiscard]] bool CorrelationRatioFromJointHisto(const Bins& bins, size_t counted);
    // Refreshes the extremes and checks the sizes for the overlap measures.
    [[nodiscard]] bool PrepareOverlap();
    template <typename Count>
    void ForEachOverlapPair(Count&& count) const;
};
