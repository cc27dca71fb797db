// Arithmetic on volumes, binarisation and volumes of interest: constant addition
// (VPG_ARITHMETIC1), difference of two volumes (VPG_ARITHMETIC2), threshold and Otsu binarisation
// and intersection with a mask (VPG_GENERIC_PROCESSING), and box extraction with its placement in
// patient space (VPG_VOI).
#pragma once

#include <Maths/mth_point.h>
#include <Voxelmill/vpg_processing.h>

#include <vector>

class VPG_ARITHMETIC1 : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit VPG_ARITHMETIC1(VOL_STRUCT* vol);
    VPG_ARITHMETIC1(VOL_STRUCT* vol, VOL_STRUCT* voi);

    // Code 1, constant 200.
    void SetDefaultParameters();
    // 1: AddConstant(Para); other codes 0.
    [[nodiscard]] int Apply();
    int GetPara() const { return Para; }
    void SetPara(const int p) { Para = p; }

    // Output = v + k where v + k <= 32760 (and, with a mask, the mask voxel is 32761), else v;
    // sums below -32768 saturate. Messages for a missing input, a missing output and an output
    // of other sizes; progress "Addition constante". The output's cached range is not recomputed.
    [[nodiscard]] int AddConstant(int k);

  private:
    int Para = 200;
};

class VPG_ARITHMETIC2 : public VPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    VPG_ARITHMETIC2(VOL_STRUCT* vol, VOL_STRUCT* second);
    VPG_ARITHMETIC2(VOL_STRUCT* vol, VOL_STRUCT* second, VOL_STRUCT* voi);

    // Code 3, Mode 0.
    void SetDefaultParameters();
    // 3: MakeDifferenceVolumes; other codes 0.
    [[nodiscard]] int Apply();

    // Output = a - b (saturated) where both are values (and, with a mask, the mask voxel is
    // 32761), else the larger of a and b, so marks pass through. 0 without message for a missing
    // input; messages for a missing output, inputs of different sizes, an output of other sizes.
    // Progress "Différence de 2 volumes". The output's cached range is not recomputed.
    [[nodiscard]] int MakeDifferenceVolumes();
};

class VPG_GENERIC_PROCESSING : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit VPG_GENERIC_PROCESSING(VOL_STRUCT* vol);
    VPG_GENERIC_PROCESSING(VOL_STRUCT* vol, VOL_STRUCT* voi);

    // Threshold 0, code 5, type -1.
    void SetDefaultParameters();
    // 5: MakeBinary(Seuil, BinaryType); 19: IntersectInVoi; 31: BinariseByOtsu; other codes 0.
    [[nodiscard]] int Apply();

    int GetSeuil() const { return Seuil; }
    void SetSeuil(const int s) { Seuil = s; }
    short GetBinaryTypeA() const { return BinaryType; }
    void SetBinaryType(const short t) { BinaryType = t; }

    // 32761 where t v >= t s (t = 1 keeps the voxels at or above s, -1 those at or below), else 0;
    // with a mask, voxels outside it keep their value. The output's range becomes that of the
    // values written. 0 for a missing volume; "Taille du volume de sortie invalide" for an output
    // of other sizes.
    [[nodiscard]] int MakeBinary(int s, short t);
    // Output = v inside the mask where v is a value, else 0. "Intersection impossible" without
    // input, output or mask; 0 without message for a mask or output of other sizes.
    [[nodiscard]] int IntersectInVoi();
    // Otsu's threshold: 0 where the voxel is at or below the threshold, -1 above. Inputs whose
    // maximum exceeds 256 are first rescaled to 0 .. 255 in a copy (voxels without value kept);
    // the input is never changed. 0 for a missing volume, voxel store or header;
    // "Taille du volume de sortie invalide" for an output of other sizes.
    [[nodiscard]] int BinariseByOtsu();
    // The between-class variance of bin k of the last histogram; 0 outside it.
    double sig(int k) const;

  private:
    int Seuil = 0;
    short BinaryType = -1;
    // Cumulative sums of the last Otsu histogram: counts and index-weighted counts up to each bin.
    std::vector<double> cumulCount, cumulMoment;
    double muT = 0.0;
    double voxelCount = 0.0;  // N: every voxel, counted in a bin or not
};

class VPG_VOI : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // Records the input's sizes; corners and centre at (0, 0, 0); every other field 0.
    explicit VPG_VOI(VOL_STRUCT* vol);

    // Code 1000.
    void SetDefaultParameters();
    // 1000: MakeVoi; any other code shows "Aucun outil de traitement  correspondant" and gives 0.
    [[nodiscard]] int Apply();

    int GetOutValueColor() const { return OutValueColor; }
    void SetOutValueColor(const int v) { OutValueColor = v; }
    int GetInValueColor() const { return InValueColor; }
    void SetInValueColor(const int v) { InValueColor = v; }
    MTH_3D_INTEGER* GetTLCorner() { return &TLCorner; }
    MTH_3D_INTEGER* GetLRCorner() { return &LRCorner; }
    MTH_3D_INTEGER* GetCentre() { return &Centre; }
    void SetTLCorner(MTH_3D_INTEGER* p) {
        if (p != nullptr) TLCorner = *p;
    }
    void SetLRCorner(MTH_3D_INTEGER* p) {
        if (p != nullptr) LRCorner = *p;
    }
    short GetRadius() const { return Radius; }
    void SetRadius(const short r) { Radius = r; }
    short GetROIType() const { return ROIType; }
    void SetROIType(const short t) { ROIType = t; }
    bool GetResize() const { return Resize; }
    void SetResize(const bool r) { Resize = r; }

    // Fills the output with OutValueColor, then for ROIType 1001 copies the input box
    // TLCorner .. LRCorner (inclusive; input voxels beyond the input read 0) to the output from
    // (0, 0, 0); gives the output the input's header with its corners moved to the box's corners.
    // Types 3, 1002, 1003 and unknown types show a message and do not fail. "volume de sortie non
    // alloué" without output; 0 without input; "Taille du volume de sortie invalide" when the
    // output's sizes are not the box's (reversed corners included). Output range recomputed.
    [[nodiscard]] int MakeVoi();

  private:
    int OutValueColor = 0;
    int InValueColor = 0;
    short ROIType = 0;
    bool Resize = false;
    MTH_3D_INTEGER TLCorner, LRCorner, Centre;
    short Radius = 0;
    short InXSize = 0, InYSize = 0, InZSize = 0;
};
