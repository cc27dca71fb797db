// The bases of every volume operation: the operation code, the input, mask and output volumes and
// the scalar result. A concrete class adds its parameters, its SetDefaultParameters and its Apply
// (non-virtual; callers hold the concrete class).
//
// Conventions of the whole family:
// - The bases never own the volumes they point to; the caller creates the output with the input's
//   sizes before Apply and deletes every volume after the processing object.
// - Apply returns non-zero on success and 0 on failure; a failed check writes nothing.
// - A mask volume (Voi) selects the voxels equal to VPG_OBJECT (32761) and must have the input's
//   sizes; an operation given a mask of other sizes refuses to run (0, nothing written).
// - Every computed voxel is stored through Vol_ValueToVoxel: results saturate to -32768 or 32760,
//   never wrap and never become a no-value mark. Values copied unchanged keep their marks.
// - Messages go through Std_MessageDialog with the information icon and the caption "Information".
#pragma once

#include <Volume/vol_struct.h>

#include <string>

// The object value of segmented volumes and the value that selects a mask voxel.
constexpr int VPG_OBJECT = 32761;

// The texts the operations of the family share.
struct VPG_TEXTS {
    static constexpr const char* NoInput = "Volume d'entrée non alloué";
    static constexpr const char* NoOutput = "Volume de sortie non alloué";
    static constexpr const char* NoOutputVoi = "volume de sortie non alloué";
    static constexpr const char* OutputSize = "Taille du volume de sortie invalide";
    static constexpr const char* InputSizes = "Tailles des 2 volumes d'entrée incompatibles";
    static constexpr const char* FilterSize = "Taille du filtre invalide";
    static constexpr const char* NoMemory = "Allocation mémoire impossible";
    static constexpr const char* NoTool = "Aucun outil de traitement  correspondant";
    static constexpr const char* OutsideFilter = "Extérieur du filtre";
    static constexpr const char* BorderZero = "Non géré actuellement : mise à zéro...";
    static constexpr const char* NoIntersection = "Intersection impossible";
    static constexpr const char* VoiNotHandled = "Non géré actuellement : VPG_VOI, VPG_VOI.cpp";
    static constexpr const char* NoRoiType = "Erreur : aucun type de ROI correspondant";
};

// Shows text with the information icon and the caption "Information".
void Vpg_Message(const std::string& text);
// True when both volumes have voxels and the same three sizes.
bool Vpg_SameSizes(const VOL_STRUCT* a, const VOL_STRUCT* b);
// True when the volume has a voxel store with a buffer.
bool Vpg_HasVoxels(const VOL_STRUCT* v);
// True when voi is null or has voxels and vol's sizes: the mask can be read beside vol.
bool Vpg_MaskFits(const VOL_STRUCT* vol, const VOL_STRUCT* voi);

class VPG_ONE_INPUT_NO_OUTPUT {
  public:
    VPG_ONE_INPUT_NO_OUTPUT() = default;
    ~VPG_ONE_INPUT_NO_OUTPUT() = default;

    double GetTools() const { return static_cast<double>(Tools); }
    VOL_STRUCT* GetVolIn() const { return VolIn; }
    VOL_STRUCT* GetVoi() const { return Voi; }
    double GetResult() const { return Result; }
    short GetMode() const { return Mode; }
    void SetTools(const int t) { Tools = t; }
    void SetVolIn(VOL_STRUCT* v) { VolIn = v; }
    void SetVoi(VOL_STRUCT* v) { Voi = v; }
    void SetResult(const double r) { Result = r; }
    void SetMode(const short m) { Mode = m; }

  protected:
    int Tools = 0;
    VOL_STRUCT* VolIn = nullptr;
    VOL_STRUCT* Voi = nullptr;
    double Result = 0.0;
    short Mode = 0;  // stored for the caller; no operation reads it
};

class VPG_ONE_INPUT_ONE_OUTPUT : public VPG_ONE_INPUT_NO_OUTPUT {
  public:
    VOL_STRUCT* GetVolOut() const { return VolOut; }
    void SetVolOut(VOL_STRUCT* v) { VolOut = v; }

  protected:
    VOL_STRUCT* VolOut = nullptr;
};

class VPG_TWO_INPUTS_NO_OUTPUT : public VPG_ONE_INPUT_NO_OUTPUT {
  public:
    VOL_STRUCT* GetInSecond() const { return InSecond; }
    void SetInSecond(VOL_STRUCT* v) { InSecond = v; }

  protected:
    VOL_STRUCT* InSecond = nullptr;
};

class VPG_TWO_INPUTS_ONE_OUTPUT : public VPG_TWO_INPUTS_NO_OUTPUT {
  public:
    VOL_STRUCT* GetVolOut() const { return VolOut; }
    void SetVolOut(VOL_STRUCT* v) { VolOut = v; }

  protected:
    VOL_STRUCT* VolOut = nullptr;
};
