// Evidential segmentation: evidential c-means over the voxels of a region, each voxel a sample of
// d features, with a spatial step that fuses every voxel's mass function with the discounted mass
// functions of its 26 neighbours (conjunctive or Dempster's rule); and evidential c-means with a
// Mahalanobis metric, which writes its class files at convergence.
//
// Conventions:
// - Samples, centroids, hypotheses and the credal partition live in the MTH_CLUSTERING base; the
//   input volume maps every voxel to its sample (row of the credal partition), -1 for none.
// - Powers follow pw(x, y): 1 for y = 0, else 0 for x = 0, else sign(x) exp(y ln|x|); a sample
//   on a hypothesis centre thus gets mass 0 on it.
// - The discounting gain belongs to the object; diagnostic files go to a folder the caller sets,
//   by default the per-user folder.
// - A run that cannot go on (bad voxel size, no iteration, H or the covariance not invertible,
//   total conflict under Dempster's rule, a fused mass outside [0, 1]) shows a message and fails.
#pragma once

#include <Maths/mth_clustering.h>
#include <Volume/vol_index.h>

#include <string>
#include <vector>

// Any value other than 1 selects the conjunctive rule.
enum fusion_method : int { FUSION_CONJUNCTIVE = 0, FUSION_DEMPSTER = 1 };

class VPG_EVIDENTIAL_SEGMENTATION : public MTH_CLUSTERING {
  public:
    VPG_EVIDENTIAL_SEGMENTATION(int C, int d);
    VPG_EVIDENTIAL_SEGMENTATION(int C, int d, VOL_INDEX* volume);

    void SetVolIn(VOL_INDEX* volume) { volIn = volume; }
    void SetK(const int k) { nbNeighbours = k; }
    void SetFusionMethod(fusion_method method) { fusion = method; }
    fusion_method GetFusionMethod() const { return fusion; }
    // Folder of the diagnostic files ("centres.txt", ...); empty restores the per-user folder.
    void SetDiagnosticFolder(const std::string& folder) { diagnosticFolder = folder; }
    std::string GetDiagnosticFolder() const;
    double GetGain() const { return gain; }

    // Spatially regularised evidential c-means; sx, sy, sz the voxel sizes, g the discounting
    // gain. True when it ran (converged or not), false on failure.
    [[nodiscard]] bool ApplyEvidentialSegmentation(double sx, double sy, double sz, double g);
    // Evidential c-means with the inverse covariance of the samples as metric; 1.0 when it ran,
    // MTH_CLUSTERING_NO_DISTANCE on failure.
    double ApplyEvidentialClusteringMahalanobis();

    // Dempster's rule on two 1 x 2^C rows; without storage for other shapes or total conflict.
    MTH_MATRIX DempsterFusion2(const MTH_MATRIX* m1, const MTH_MATRIX* m2);
    // Unnormalised conjunctive rule, the conflict kept as mass of the empty set; without storage
    // for other shapes.
    MTH_MATRIX ConjFusion(const MTH_MATRIX* m1, const MTH_MATRIX* m2);
    // Discounting weight of a neighbour at relative distance r: g / r^2.
    double Affaiblissement_quad(double r) const { return gain / (r * r); }

    bool ApplyEvidentialUnsupervisedKNN() { return true; }
    void InitDistances() {}
    void InitKNearestNeighbours(int) {}
    void InithypothesesInterVect() {}

    static double pw(double x, double y) { return EvidentialPower(x, y); }

  private:
    // Builds the lattice anew; false (message shown) when it cannot be generated.
    [[nodiscard]] bool PrepareLattice();
    // New hypothesis centres and a zeroed credal partition; false when they cannot be allocated.
    [[nodiscard]] bool PrepareTables();
    MTH_MATRIX FuseRows(const MTH_MATRIX* m1, const MTH_MATRIX* m2, bool dempster);
    // Per ordered pair (i, j >= i): the hypothesis receiving the product, -1 for conflict.
    [[nodiscard]] bool PreparePairTargets();
    // Fuses rows a and b into out (2^C doubles); returns the conflict K. Dempster's rule
    // normalises (out unchanged meaning when K = 1: the caller checks).
    double Fuse(const double* a, const double* b, double* out, bool dempster) const;
    // The mass step with distance(i, h).
    template <class Distance>
    void MassStep(Distance distance);
    void WriteCentres() const;
    void WriteClassFiles() const;
    std::string DiagnosticPath(const char* name) const;

    VOL_INDEX* volIn = nullptr;
    int nbNeighbours = 0;
    fusion_method fusion = FUSION_CONJUNCTIVE;
    // Discounting gain: 0.6 in single precision until a segmentation run sets it.
    double gain = static_cast<double>(0.6f);
    std::string diagnosticFolder;
    std::vector<int> pairTarget;
};
