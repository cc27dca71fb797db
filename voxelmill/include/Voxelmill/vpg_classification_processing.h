// Classification of the voxel values of a volume by a mixture of one-dimensional Gaussian classes
// fitted by expectation-maximisation, and the two-valued volume of the values around the middle
// class of a three-class fit.
//
// Voxels of 32761 and above, and voxels outside the mask (mask value other than 32761), take no
// part in a fit and are 0 in the output.
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <vector>

class VPG_CLASSIFICATION_PROCESSING : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // Input (and mask), no classes, code 13.
    explicit VPG_CLASSIFICATION_PROCESSING(VOL_STRUCT* volume);
    VPG_CLASSIFICATION_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi);

    // Code 13 (the only one).
    void SetDefaultParameters() { Tools = 13; }

    // n classes with their initial proportions, means and deviations (n values each). Below 2
    // classes "nombre de classes invalide" and false with nothing changed; "Allocation mémoire
    // impossible" and false, nothing changed, when the arrays cannot be had.
    [[nodiscard]] bool Init(int n, const double* proportions, const double* means, const double* deviations);
    // Stores the count only; it must not exceed the n given to Init.
    void SetNbClasses(const int n) { NbClasses = n; }

    // Code 13: the fit's result; other codes false.
    [[nodiscard]] bool Apply();
    // At most 50 expectation-maximisation iterations from the current parameters, stopped when
    // the summed squared change of the deviations falls below 0.05 (0.001 with a mask); the fitted
    // parameters replace the current ones. False (convergence false) without Init, for fewer than
    // 2 classes ("Nombre de classes invalide"), without input voxels ("Volume d'entrée non
    // alloué"), for a mask of other sizes, and when no voxel is taken, a class collects no
    // membership or a deviation is or becomes 0: the parameters are then those of the last
    // complete iteration.
    [[nodiscard]] bool ExpectationMazimisationAlgorithm();
    // After a converged fit of 3 classes: VolOut 32761 where the input value v (without mark, in
    // the mask) lies in trunc(m - below s) .. trunc(m + above s) of the middle class, 0 elsewhere;
    // range 0, 1. False without a converged 3-class fit or volumes; "Taille du volume de sortie
    // invalide" for an output of other sizes.
    [[nodiscard]] bool CentralClassThreshold(double below, double above);

    int GetNbClasses() const { return NbClasses; }
    double* GetProbabilites() { return Probabilites.empty() ? nullptr : Probabilites.data(); }
    double* GetMoyennes() { return Moyennes.empty() ? nullptr : Moyennes.data(); }
    double* GetEcartsType() { return EcartsType.empty() ? nullptr : EcartsType.data(); }
    bool GetConvergence() const { return Convergence; }

  private:
    std::vector<double> Probabilites;
    std::vector<double> Moyennes;
    std::vector<double> EcartsType;
    int NbClasses = 0;
    bool Convergence = false;
};
