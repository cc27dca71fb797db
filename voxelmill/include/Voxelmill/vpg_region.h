// Region growing: from one or several seed voxels, a voxel joins a region when it neighbours a
// voxel of the region and its grey level lies within the region's range; each seed may carry its
// own range and its own colour (the value written for its region). A variant chooses the range
// from the neighbourhood of the seed and the histogram of the volume.
//
// Conventions:
// - Every voxel joins at most one region: the fills mark the voxels they reached, so a colour that
//   lies inside a range still ends, and a later seed does not take a voxel of an earlier region.
// - Neighbours are taken inside the volume on each axis.
// - The depth-first fill keeps its own stack: any region size is fine.
// - The output must have the input's sizes; with a seed list, the per-seed ranges and colours must
//   have one entry per seed. Otherwise the fill gives 0 and writes nothing.
#pragma once

#include <Maths/mth_point.h>
#include <Voxelmill/vpg_processing.h>

#include <cstdint>
#include <memory>
#include <vector>

class VPG_REGION : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // Input, its sizes, the offset tables, a working copy of the input; Connectedness 15, Color
    // 32761, no seeds, no per-seed arrays, code 0.
    explicit VPG_REGION(VOL_STRUCT* volume);
    VPG_REGION(const VPG_REGION&) = delete;
    VPG_REGION& operator=(const VPG_REGION&) = delete;
    ~VPG_REGION();

    void SetSeed(int x, int y, int z) {
        XSeed = x;
        YSeed = y;
        ZSeed = z;
    }
    int GetXSeed() const { return XSeed; }
    int GetYSeed() const { return YSeed; }
    int GetZSeed() const { return ZSeed; }
    void SetMinGL(const int v) { MinGL = v; }
    void SetMaxGL(const int v) { MaxGL = v; }
    int GetMinGL() const { return MinGL; }
    int GetMaxGL() const { return MaxGL; }
    // 13: the even entries of the offset table (13 offsets, not symmetric), 14: the odd entries,
    // 15: all 26.
    void SetConnectedness(const int c) { Connectedness = c; }
    int GetConnectedness() const { return Connectedness; }
    void SetTolerance(const float t) { Tolerance = t; }
    float GetTolerance() const { return Tolerance; }
    bool IsRecursiveMode() const { return RecursiveMode; }
    int GetColor() const { return Color; }

    // Range and single seed set to 0; the seeds become copies of the points, in order.
    void SetSeeds(const std::vector<MTH_3D_INTEGER>& seeds);
    // Range and single seed set to 0; copies of the first n minima and maxima; per-seed count n.
    void SetMinsMaxs(const int* minima, const int* maxima, int n);
    // Color 32761; copies of the first n colours; per-seed count n.
    void SetColors(const int* colours, int n);
    // The per-seed colours (kept by the object; null when none) and the per-seed count.
    const int* GetColorsAddress(int& n) const {
        n = NbPerSeed;
        return Colors.empty() ? nullptr : Colors.data();
    }

    // Code 0: VarianceControlVolumeGrowing; code 1: FillRangeInVolume from the seed value read at
    // the single seed. 0 for another code or connectedness, or without input or output.
    [[nodiscard]] int Apply();

    // Breadth first from the single seed (empty seed list; it joins when the seed value read by
    // Apply, or the box mean of code 0, lies in [MinGL, MaxGL]) or from each listed seed with its
    // own range and colour (a seed joins when its own value lies in its range): VolOut receives the colours
    // (values of 32761 and above of the work volume) and 0 elsewhere. The cached range of VolOut is not
    // recomputed.
    [[nodiscard]] int FillRangeInVolume();
    // Depth first, every seed coloured 32761 in the work volume; VolOut receives 1 on the regions
    // and 0 elsewhere.
    [[nodiscard]] int FillRangeInVolumeRecursive();
    // The range from the mean and deviation of the positive voxels of the box x - 7 .. x + 6,
    // y - 7 .. y + 6, z - 2 .. z + 1 around the single seed and the first non-empty histogram level
    // from the smallest positive value; then the fill. 0 (nothing written) when the box holds no
    // positive voxel or no level is found.
    [[nodiscard]] int VarianceControlVolumeGrowing();
    // Depth-first growth from (x, y, z) with the current range, marking 32761 in the work volume.
    void VolumeRangeIteration(int x, int y, int z);

    // Entry i of the offset tables.
    int GetOffsetX(int i) const { return OffsetX[i]; }
    int GetOffsetY(int i) const { return OffsetY[i]; }
    int GetOffsetZ(int i) const { return OffsetZ[i]; }

  private:
    [[nodiscard]] bool SelectOffsets();
    bool Ready() const;
    bool PerSeedFits() const;

    int MinGL = 0, MaxGL = 0;
    int XSeed = 0, YSeed = 0, ZSeed = 0;
    int Color = VPG_OBJECT;
    int Connectedness = 15;
    float Tolerance = 0.0f;
    int XSize = 0, YSize = 0, ZSize = 0;
    std::unique_ptr<VOL_STRUCT> Work;
    int OffsetX[26], OffsetY[26], OffsetZ[26];
    int FirstOffset = 0, OffsetStep = 1;
    int SeedValue = 0;
    bool RecursiveMode = false;
    std::vector<MTH_3D_INTEGER> Seeds;
    std::vector<int> Mins, Maxs, Colors;
    int NbPerSeed = 0;
    std::vector<uint8_t> Visited;  // voxels reached by the current fill
    bool StackExhausted = false;   // the depth-first stack could not grow
};
