// Mathematical morphology on volumes: erosion and dilation by a 3D structuring element, on grey
// levels (minimum or maximum over the element, voxels without value left out) or on segmented
// volumes whose objects carry 32761; spherical elements sized in millimetres from the voxel size.
//
// The element is the filter base's current kernel: a voxel belongs to it when its weight is not 0.
// Only voxels at least the element's half sizes from every face are computed; the others keep the
// border filling (Bord 0: 0; 1: a copy of the input; 2: 0 and "Non géré actuellement : mise à
// zéro..."; any other: 32761).
#pragma once

#include <Voxelmill/vpg_filter.h>

#include <vector>

class VPG_MORPHO_PROCESSING : public VPG_FILTER_VIRTUAL {
  public:
    // Input, code 7, Bord 0, no element.
    explicit VPG_MORPHO_PROCESSING(VOL_STRUCT* volume);
    VPG_MORPHO_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi);
    VPG_MORPHO_PROCESSING(const VPG_MORPHO_PROCESSING&) = delete;
    VPG_MORPHO_PROCESSING& operator=(const VPG_MORPHO_PROCESSING&) = delete;

    // Code 7, Bord 0.
    void SetDefaultParameters() {
        Tools = 7;
        Bord = 0;
    }
    void SetBord(const short b) { Bord = b; }
    short GetBord() const { return Bord; }

    // A sphere of diameter d voxels of the smallest voxel size: radius d/2 x m (single precision),
    // extent d x m, per axis extent / voxel size voxels made odd by adding 1; weight 1 within the
    // radius. "Taille du filtre invalide" and false for an even or negative d, a voxel size not
    // above 0 or an element of more than 32767 voxels along an axis; false without a message
    // without input or header; "Allocation mémoire impossible" when the weights cannot be had. The
    // previous element stays on failure.
    [[nodiscard]] bool SetStructuringSphericElement(short d);
    // The same sized by the largest voxel size, radius (d / 2, integer half) x m, even counts made
    // odd by subtracting 1.
    [[nodiscard]] bool SetStructuringSphericElementBis(short d);

    // Erosion / dilation of VolIn into VolOut by element (binary: of all values, else of the
    // values below 32761 with 32760 / 0 as the starting value). With a mask only voxels whose mask
    // is 32761 are computed (in grey mode also only voxels below 32761); the others are copied.
    // 0 without volumes or element; "Taille du volume de sortie invalide" for an output of other
    // sizes; " Taille du filtre invalide " for an even or non-positive element size; 0 for a mask
    // of other sizes. Range stored: 0 and 1 in binary mode without mask, else the extremes of the
    // computed voxels.
    [[nodiscard]] int Erode(VPG_FILTER* element, short border, bool binary);
    [[nodiscard]] int Dilate(VPG_FILTER* element, short border, bool binary);

    // 7 grey erosion, 9 grey dilation, 14 binary erosion, 15 binary dilation with the current
    // element and Bord; any other code 0.
    [[nodiscard]] int Apply();

  private:
    [[nodiscard]] bool SetSphere(short d, bool largest);
    [[nodiscard]] int Morpho(VPG_FILTER* element, short border, bool binary, bool erosion);

    short Bord = 0;
    std::vector<int> SphereWeights;  // weights of the spherical element
};
