// Fitting of the 3D statistical shape model: the cost function whose parameters are the mode
// weights b_k of a VPG_DEFORMABLE_SURFACE model. The shape it builds is the placed mean shape plus
// sum_k b_k x (eigenvector k), x and y converted from millimetres to voxels, each slice then moved
// onto the model's centre; its cost is minus the shape's ContourEnergy, so minimising the cost
// maximises the energy. Two optimisers: Apply (simulated annealing of MTH_FUNCT driven by this
// class's transitions) and DeformSurface (a greedy random search). Also the hyperbolic Hausdorff
// distance of two point sets whose radii a volume holds.
//
// Conventions:
// - The function works on its own copy of the model; the model given is never changed.
// - The random draws come from the Maths generators (bit stream 0, uniform stream 1), seeded from
//   the random clock by InitialiseSimAnn; tests fix them with Mth_SetRandomClock.
// - A parameter count other than the model's nbVP (or a model without modes) makes the function
//   idle: Apply false, DeformSurface and the transitions change nothing.
#pragma once

#include <Maths/mth_funct.h>
#include <Voxelmill/vpg_deformable_surface.h>

#include <memory>
#include <vector>

class VPG_DEFORMABLE_SURFACE_COST_FCT : public MTH_FUNCT {
  public:
    // nbParams weights (they must be the model's nbVP); Surface = a copy of the model; Step the
    // amplitude of the draws in standard deviations; PatternContour = the copy's points as they
    // stand; voxel sizes from the model's volume header (0 without one: no conversion).
    VPG_DEFORMABLE_SURFACE_COST_FCT(const VPG_DEFORMABLE_SURFACE* model, int nbParams, double step);
    VPG_DEFORMABLE_SURFACE_COST_FCT(const VPG_DEFORMABLE_SURFACE_COST_FCT&) = delete;
    VPG_DEFORMABLE_SURFACE_COST_FCT& operator=(const VPG_DEFORMABLE_SURFACE_COST_FCT&) = delete;

    // Seeds bit stream 0 and uniform stream 1 from the clock, probes 100 transitions (each undone)
    // and sets the initial temperature to -largest |cost - InitialCost| / ln 0.7.
    void InitialiseSimAnn() override;
    // Saves the weights, draws new ones and builds their shape; true.
    bool SimAnnComputeTransition() override;
    // Puts the saved weights back and rebuilds their shape; true.
    bool SimAnnComputeInverseTransition() override;
    ~VPG_DEFORMABLE_SURFACE_COST_FCT() override;
    // Cost = -ContourEnergy of the shape built last; parameters and shape untouched.
    void Evaluate() override;

    // The flat point list of the fitted copy.
    std::vector<MTH_3D_DOUBLE*>* GetContour() { return Surface->GetContour(); }
    VPG_DEFORMABLE_SURFACE* GetContourPtr() { return Surface.get(); }
    double GetStep() const { return Step; }
    double GetInitialCost() const { return InitialCost; }
    bool GetRecentre() const { return Recentre; }
    void SetRecentre(const bool on) { Recentre = on; }
    // True when the parameter count matches the model and the model holds modes over its points.
    bool IsUsable() const;

    // Parameter k = +-Step x r x EigenValue[k]: the sign from bit stream 0 (1 gives -), r uniform in
    // [0, 1) from stream 1. A fresh vector each call.
    void GenerateVectorDeplacement();
    // The shape of the current parameters into the copy: pattern + eigenvectors x weights (x and y
    // divided by the voxel sizes when both exceed 0.01 mm), then each slice moved so that its mean
    // point is (CenterX, CenterY) when Recentre is set.
    void CreateNewSolution();
    // Simulated annealing (cooling 0.9, 250 transitions a level, 250 levels without gain, 50
    // rejections in a row, 2000 levels) from every mode at one standard deviation; the copy takes
    // the shape of the best weights. False, nothing changed, when the function is idle.
    [[nodiscard]] bool Apply();
    // nbIterations (the copy's parameter, at least one) greedy steps: a candidate of lower energy
    // is undone, one of equal or higher energy stays. Wait bar "Optimisation...".
    void DeformSurface();

  private:
    std::unique_ptr<VPG_DEFORMABLE_SURFACE> Surface;
    VOL_STRUCT* ModelVolume = nullptr;
    std::vector<double> Modes;
    std::vector<double> Displacement;
    double VoxelSizeX = 0.0;
    double VoxelSizeY = 0.0;
    std::vector<MTH_3D_DOUBLE> PatternContour;
    double Step = 0.0;
    double InitialCost = 0.0;
    bool Recentre = true;
    std::vector<double> SavedModes;
};

// Hyperbolic Hausdorff distance of the point arrays a (na points) and b (nb points), radii the
// stored values of the radius volume at (trunc(x), trunc(y), trunc(z)) (0 outside it): the larger
// of the directed distances h(A, B) = max over p of min over q of max(0, |p - q| - (r(q) - r(p))).
// -1.0, nothing read, for an empty set, a null array or no radius volume.
double VPG_Hausdorff_hyp_Distance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb,
                                  const VOL_STRUCT* radius);
