// Connected components of the voxels of one value: labelling with 6, 18 or 26 neighbours, each
// component kept as a record of its voxel coordinates, and an output volume in which only the
// chosen components remain (the largest, those above a size, those between two sizes); a second
// route keeps the largest 8-connected component of each slice through the 2D class.
//
// Conventions:
// - Neighbours are taken inside the volume on each axis: a component never continues from the
//   last column into the first column of the next row, nor from the last row into the next slice.
// - Component labels are 32-bit, so one labelling tells any number of components apart (no
//   per-voxel label array is kept: the records hold every voxel); NbCompMax still stops a
//   labelling after that many components (with "Nombre de composante max atteint!").
// - Removed components are written 0 for the object value 32761 and 32761 for the object value 0
//   (so keeping the largest background component fills the holes); other values change nothing.
#pragma once

#include <Maths/mth_point.h>
#include <Voxelmill/vpg_processing.h>

#include <cstdint>
#include <memory>
#include <vector>

// One component: its voxel coordinates in the order the fill reached them (the seed first).
class VPG_CONNECTED_COMPONENT {
  public:
    VPG_CONNECTED_COMPONENT() = default;
    // n coordinates (0, 0, 0); a negative n gives none.
    VPG_CONNECTED_COMPONENT(int n, int label);

    MTH_3D_INTEGER* GetResidents() const { return Residents.get(); }
    int GetNbResidents() const { return NbResidents; }
    int GetLabel() const { return Label; }
    // Stores the count only: the array is not resized, so the count must not exceed it.
    void SetNbResidents(const int n) { NbResidents = n; }
    // Takes the array as its own; the previous one is released.
    void SetResidents(std::unique_ptr<MTH_3D_INTEGER[]> array) { Residents = std::move(array); }
    // Entry i, when an array exists (i is not checked against the count).
    void SetResidents(const MTH_3D_INTEGER& point, int i) {
        if (Residents) Residents[i] = point;
    }
    void SetResidents(int x, int y, int z, int i) { SetResidents(MTH_3D_INTEGER(x, y, z), i); }

  private:
    std::unique_ptr<MTH_3D_INTEGER[]> Residents;
    int NbResidents = 0;
    int Label = 0;
};

class VPG_CONNEXITY_PROCESSING : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    using ComponentList = std::vector<VPG_CONNECTED_COMPONENT>;

    // Input, object value, code 10, NbCompMax 5000, progress window on, no components.
    VPG_CONNEXITY_PROCESSING(VOL_STRUCT* volume, int value);
    // The same with a mask, which no operation reads.
    VPG_CONNEXITY_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi, int value);
    VPG_CONNEXITY_PROCESSING(const VPG_CONNEXITY_PROCESSING&) = delete;
    VPG_CONNEXITY_PROCESSING& operator=(const VPG_CONNEXITY_PROCESSING&) = delete;
    ~VPG_CONNEXITY_PROCESSING();

    // Code 10.
    void SetDefaultParameters() { Tools = 10; }
    // 10, 16, 29: labelling with 26, 6 or 18 neighbours (VolOut not written). 17: keep the largest
    // component; 28: keep those larger than MinimalSizeOfComponent; 32: those strictly between the
    // two sizes (these three need a labelling first: 0 without one). 18: slice by slice. Any other
    // code 0. Non-zero on success.
    [[nodiscard]] int Apply();

    // The components of the last labelling in label order (null before one, and after a labelling
    // that found no voxel of the value); the object keeps them.
    ComponentList* GetComponents() const { return Components.get(); }
    // Sorts the list in place by decreasing size with the exchange order of a selection by pairs
    // (equal sizes never exchanged; records keep their labels) and returns it.
    ComponentList* GetSortedComponents();

    void SetNbCompMax(const int n) { NbCompMax = n; }
    int GetNbCompMax() const { return NbCompMax; }
    void SetMinimalSizeOfComponent(const int n) { MinimalSizeOfComponent = n; }
    void SetMaximalSizeOfComponent(const int n) { MaximalSizeOfComponent = n; }
    void SetNrOfComponentsToKeep(const int n) { NrOfComponentsToKeep = n; }
    int GetNrOfComponentsToKeep() const { return NrOfComponentsToKeep; }
    void SetWaitBar(const bool b) { WaitBar = b; }
    int GetValue() const { return Value; }
    int GetNbNeighbours() const { return NbNeighbours; }
    // Entry i of the current neighbourhood's offset tables (filled by a labelling).
    int GetOffsetX(int i) const { return OffsetX[i]; }
    int GetOffsetY(int i) const { return OffsetY[i]; }
    int GetOffsetZ(int i) const { return OffsetZ[i]; }

  private:
    // Fills the offset tables for 26, 6 or 18 neighbours.
    void SetNeighbourhood(int code);
    [[nodiscard]] int Labelling();
    // Codes 17, 28, 32.
    [[nodiscard]] int Keep();
    // Code 18.
    [[nodiscard]] int SliceBySlice();

    int OffsetX[26] = {};
    int OffsetY[26] = {};
    int OffsetZ[26] = {};
    int NbNeighbours = 0;
    std::unique_ptr<ComponentList> Components;
    int NbCompMax = 5000;
    int Value = 0;
    int MinimalSizeOfComponent = 0;
    int MaximalSizeOfComponent = 0;
    int NrOfComponentsToKeep = 0;
    bool WaitBar = true;
};
