// Clustering of samples (points with d feature values) into C clusters: fuzzy c-means, k-means and
// evidential c-means, which spreads each sample's belief over the 2^C subsets of clusters (the
// hypotheses); then decisions drawn from the credal partition (largest mass, membership or
// pignistic probability), plausibilities, conjunctive and Dempster combination, and discounting.
//
// Contract with the volume segmentation, which derives its evidential segmentation from
// MTH_CLUSTERING and reads and writes the fields below directly:
// - the fields keep the order and meaning documented in the class;
// - sample, cluster and hypothesis indices are zero-based everywhere, except the contents of
//   `hypotheses`, which hold cluster numbers 1 .. C (cluster k has the number k + 1);
// - hypothesis numbering: 0 is the empty set (the outlier), its vector holding the single
//   placeholder 0; 1 .. C are the single clusters (hypothesis c is cluster number c); then every
//   pair ({1,2}, {1,3}, ..., {C-1,C}), every triple, and so on, each size in lexicographic order;
//   the last hypothesis, 2^C - 1, is the whole set {1, ..., C}. For C = 3:
//     h        0    1    2    3    4      5      6      7
//     vector  {0}  {1}  {2}  {3}  {1,2}  {1,3}  {2,3}  {1,2,3}
//     cardH    0    1    1    1    2      2      2      3      (cardH[h] = size, 0 for h = 0)
// - the object owns every structure it holds (samples, centroids, evidential tables) through
//   owning members, each released once by this class; a derived class never releases them.
//
// Failures of index checks show Std_MessageDialog (kind information, caption "Information") and
// return the sentinel MTH_CLUSTERING_NO_DISTANCE (the largest single-precision value) or NULL.
#pragma once

#include <Maths/mth_matrix.h>

#include <memory>
#include <vector>

// Result of a distance or clustering run that could not be computed.
constexpr double MTH_CLUSTERING_NO_DISTANCE = 3.4028234663852886e38;

// One sample: its feature values and its memberships (one per cluster for fuzzy c-means and
// k-means, one mass per hypothesis for evidential samples).
class MTH_CLUSTERING_SAMPLE {
  public:
    // parameters = values[0 .. n-1] (n x 1), memberships = memberships[0 .. m-1] (m x 1). A NULL
    // array or a negative count leaves that matrix absent (count 0). The label starts at 0.
    MTH_CLUSTERING_SAMPLE(const double* values, int n, const double* memberships, int m);
    // Deep copy of both matrices; the label is not carried over (it starts at 0).
    explicit MTH_CLUSTERING_SAMPLE(const MTH_CLUSTERING_SAMPLE& other);
    MTH_CLUSTERING_SAMPLE& operator=(const MTH_CLUSTERING_SAMPLE&) = delete;
    ~MTH_CLUSTERING_SAMPLE() = default;

    int GetLabel() const { return label; }
    void SetLabel(const int l) { label = l; }
    // Rows of the matrix; 0 when it is absent.
    int GetParametersCount() const;
    int GetMembershipsCount() const;
    // Value i; 0.0 when i is outside the count.
    double GetParameter(int i) const;
    double GetMembership(int i) const;
    // Writes membership i; false (nothing written) when i is outside the count.
    bool SetMembership(int i, double v);
    // Writes values[q] into element q for q < min(n, count); the count never changes.
    void ChangeParameters(const double* values, int n);
    void ChangeMembership(const double* values, int n);

    // The matrices themselves (without storage when absent).
    const MTH_MATRIX& GetParameters() const { return parameters; }
    const MTH_MATRIX& GetMemberships() const { return memberships; }

  private:
    int label = 0;
    MTH_MATRIX parameters;   // n x 1 doubles: the feature values
    MTH_MATRIX memberships;  // m x 1 doubles
};

class MTH_CLUSTERING {
  public:
    // C clusters of d-dimensional samples: no samples, C zero centroids (d x 1), nbHypotheses = 2^C
    // (0 when C is above 30: the evidential methods then refuse to run), defaults tolerance 0.001,
    // iterationsCount 20, regulationValue 2.0, alpha 2.0, delta 2.0, outlierDistance 1e6, no
    // evidential structure. Negative counts are taken as 0.
    MTH_CLUSTERING(int nbClusters, int nbDimensions);
    // A copy of the source's samples (in order) and, when the source has a credal partition, of
    // its hypotheses, cluster counts, hypothesis centres and masses (credalReady then true). The
    // settings are the constructor's defaults, not the source's, and the copy holds no centroids:
    // the clustering runs and GetCentroid refuse to work on it.
    explicit MTH_CLUSTERING(const MTH_CLUSTERING& source);
    MTH_CLUSTERING& operator=(const MTH_CLUSTERING&) = delete;
    // Releases everything the object holds (derived classes release none of it).
    ~MTH_CLUSTERING();

    // ---- samples and centroids ----

    // Stores a copy of s, which must carry C memberships and d parameters. Otherwise the message
    // "MTH_CLUSTERING::AddSample : le nombre de Clusters est incompatible!" (or "... le nombre de
    // dimensions est incompatible!") and false.
    [[nodiscard]] bool AddSample(const MTH_CLUSTERING_SAMPLE& s);
    // The same for a sample carrying one mass per hypothesis (nbHypotheses memberships).
    [[nodiscard]] bool AddEvidentialSample(const MTH_CLUSTERING_SAMPLE& s);
    // The held sample i (owned by the object); NULL outside 0 .. nbSamples - 1.
    MTH_CLUSTERING_SAMPLE* GetSample(int i);
    // Element q of centroid k = values[q] for q < min(n, d) when k is a cluster; sets
    // centroidsInitialised in every case.
    void InitialiseCentroid(int k, const double* values, int n);
    // The object's own centroid k (not a copy); NULL with a message outside 0 .. C - 1.
    MTH_MATRIX* GetCentroid(int k);
    // regulationValue = beta when beta > 1, alpha = alpha when alpha >= 0, delta = delta when
    // delta > 0; each one 2.0 otherwise (also for a value that is not a number).
    void SetParams(double alpha, double beta, double delta);
    // regulationValue = v when v > 1; otherwise nothing.
    void SetRegulationValue(double v);
    void SetTolerance(const double t) { tolerance = t; }
    void SetIterationsCount(const int n) { iterationsCount = n; }
    int GetIterationsCount() const { return iterationsCount; }

    MTH_MATRIX* GetCredalPartition() const { return credalPartition.get(); }
    MTH_MATRIX* GetPlausibilityPartition() const { return plausibilityPartition.get(); }
    MTH_MATRIX* GetPignisticPartition() const { return pignisticPartition.get(); }
    MTH_MATRIX* GethypothesesCenters() const { return hypothesesCenters.get(); }
    const std::vector<std::unique_ptr<MTH_CLUSTERING_SAMPLE>>& GetSamples() const { return samples; }
    const std::vector<std::vector<int>>& GetHypotheses() const { return hypotheses; }
    const std::vector<MTH_MATRIX>& GetCentroids() const { return centroids; }
    const std::vector<int>& GetCardH() const { return cardH; }
    int GetSamplesCount() const { return nbSamples; }
    int GetClustersCount() const { return nbClusters; }
    int GetDimensionsCount() const { return nbDimensions; }

    // ---- distances ----

    // Euclidean distance between sample i and centroid k. A sample index outside the samples shows
    // "MTH_CLUSTERING::GetSampleDistanceToCentroid : Indice de l'échantillon hors limite!", a
    // cluster outside the centroids "... : Indice du cluste hors limite!"; both give the sentinel.
    double GetSampleDistanceToCentroid(int i, int k) const;
    // (x - c)^T M (x - c), no square root; M is d x d (otherwise the sentinel, without message).
    double GetSampleMahalanobisDistanceToCentroid(int i, int k, const MTH_MATRIX& M) const;
    // Euclidean distance between samples i and j; the sample message and the sentinel when either
    // is outside the samples.
    double GetSampleDistanceToSample(int i, int j) const;

    // ---- fuzzy c-means and k-means ----

    // Fuzzy c-means with the fuzzy exponent regulationValue, at most iterationsCount passes, until
    // the largest membership change is at most tolerance. The first pass keeps seeded centroids.
    // A sample on one or more centroids (within 1e-6) shares membership 1 among them. Returns the
    // largest change of the last pass, the sentinel when it cannot run or ran no pass. Progress
    // "Fuzzy C Means en cours...".
    double ApplyFuzzyCMeanClustering();
    // K-means: each sample goes wholly to its nearest centroid (lowest index on ties) until a pass
    // changes nothing. Returns the number of samples that changed cluster in the last pass
    // (2147483647 when no pass ran), the sentinel when it cannot run. Progress "K Means en cours...".
    double ApplyKMeanClustering();

    // ---- evidential c-means and the hypothesis lattice ----

    // Evidential c-means: builds hypotheses, cardH, the hypothesis centres, the intersection table
    // and the credal partition anew, then alternates masses and centroid updates. On convergence
    // (mean centroid move at most tolerance) iterationsCount becomes the number of updates made and
    // credalReady is set. A sample lying exactly on hypothesis centres gives them its whole mass (in
    // proportion to |h|^alpha/(1-beta)). Refused (the sentinel, with "MTH_CLUSTERING:: Erreur de
    // creation des hypotheses!") beyond 12 clusters, whose tables would not fit in memory. 1.0 when
    // it ran, the sentinel when it cannot run. Progress "Evidential Fuzzy C-Means en cours...".
    double ApplyEvidentialFuzzyCMeanClustering();
    // hypothesesCenters row 0 = 0, row h = mean of the centroids of the clusters of h; the centre
    // vectors copy the rows. Needs the structures of an evidential run (nothing done otherwise).
    void CalculCentresHypotheses();
    // outlierDistance = delta x mean distance between every sample and every centroid.
    void OutlierProportion();
    // Euclidean distance between sample i and the centre of hypothesis h. Messages
    // "MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'échantillon hors limite!" and
    // "... : Indice de l'hypothese hors limite!" and the sentinel on bad indices.
    double GetSampleDistanceToHypothese(int i, int h) const;
    // (x - v)^T M (x - v) with v the centre of hypothesis h; M d x d (else the sentinel).
    double GetSampleMahalanobisDistanceToHypothese(int i, int h, const MTH_MATRIX& M) const;
    // Cluster c (zero-based) is a member of hypothesis h (false for h outside the hypotheses).
    bool BelongsToHypothese(int h, int c) const;
    bool BelongsToHypothese(int h, int c1, int c2) const;
    // Appends the cluster numbers common to h1 and h2 to out; returns out's size afterwards.
    int HypotheseIntersection(int h1, int h2, std::vector<int>& out) const;
    // The number of common cluster numbers (1 for h1 = h2 = 0: both hold the placeholder 0).
    int HypotheseIntersection(int h1, int h2) const;
    // The first hypothesis whose vector equals clusters (position by position); -1 when none.
    int findHypothese(const std::vector<int>& clusters) const;

    // ---- decisions, combination, discounting ----

    // Entry (i, h) of the credal partition: the mass, 0.0 outside it or without it.
    double GetBeliefValue(int i, int h) const;
    // The hypothesis of largest mass for sample i (ties to the later index); -1 without a credal
    // partition; nbHypotheses - 1 for a sample outside it (every entry reads 0.0).
    int MaxBeliefDecision(int i) const;
    // The cluster of largest membership of held sample i (ties to the later index); -1 outside the
    // samples.
    int MaxMembershipDecision(int i) const;
    // BetP(i, c) = sum over the hypotheses h containing c of m(i, h) / |h|, divided by 1 - m(i, 0).
    // A sample whose whole mass is on the empty set supports no cluster: its row is 0. False
    // without a credal partition.
    bool initPignisticPartition();
    // pl(i, h) = sum of the masses of the non-empty hypotheses meeting h. False without a credal
    // partition.
    bool initPlausibilityPartition();
    // The cluster of largest pignistic probability (ties to the later index); -1 without the
    // pignistic partition.
    int MaxPignisticDecision(int i) const;
    // The last cluster whose pignistic probability reaches threshold, 0 when none; -1 without the
    // pignistic partition.
    int PignisticDecision(int i, double threshold) const;
    // Conjunctive combination of the credal partition with m2, row by row, the conflict kept on the
    // empty set. Without storage when there is no credal partition. Progress "Fusion Conjonctive...".
    MTH_MATRIX CredalConjFusion(const MTH_MATRIX& m2);
    // Dempster's rule (normalised). Without storage unless credalReady and m2 is nbSamples x
    // nbHypotheses. A sample in total conflict (K = 1) keeps its whole mass on the empty set.
    // Progress "Fusion de Dempster...".
    MTH_MATRIX DempsterFusion(const MTH_MATRIX& m2);
    // Replaces the credal partition by a copy of m when m is nbSamples x nbHypotheses; credalReady
    // is not changed.
    void SetCredalPartition(const MTH_MATRIX& m);
    // Discounting by the reliability a (0 < a < 1): m(h) = a m(h) for h below the whole set, then
    // m(whole set) = 1 - a + a m(whole set). For every sample: needs credalReady.
    bool WeakenCredalPartition(double a);
    // The same on one row m (1 x nbHypotheses), in place.
    bool WeakenCredalFunction(MTH_MATRIX& m, double a) const;

  protected:
    // Builds hypotheses, cardH and the intersection table when they are missing or do not fit
    // nbHypotheses (a partition given through SetCredalPartition alone). False when they cannot
    // be built.
    bool EnsureHypothesisLattice();
    // nbHypotheses x nbHypotheses float table: HypotheseIntersection (i, j) for j >= i, -1 below.
    MTH_MATRIX BuildIntersectionTable() const;
    // Applies the centroid update with the weights w(u) (fuzzy exponent or plain memberships).
    void UpdateCentroids(bool fuzzy);
    MTH_MATRIX CombineCredalPartitions(const MTH_MATRIX& m2, bool normalise);
    // One centroid update of evidential c-means from the credal partition: solves H V = B (SVD),
    // change = mean move of the centroids, then the hypothesis centres follow. False (nothing
    // changed) when the tables do not fit or the solver gives nothing.
    bool UpdateEvidentialCentroids(double& change);
    // sign(x) |x|^y, with 1 for y = 0 and 0 for x = 0.
    static double EvidentialPower(double x, double y);

    // ---- fields: order and meaning shared with the derived segmentation ----

    // A credal partition is ready (converged evidential run, copy of one, or set by a derived class).
    bool credalReady = false;
    int nbClusters = 0;    // C
    int nbDimensions = 0;  // d
    int nbSamples = 0;     // always samples.size()
    int nbHypotheses = 0;  // 2^C
    // Size of each hypothesis, 0 for the empty set (nbHypotheses entries after an evidential run).
    std::vector<int> cardH;
    // The samples, copies owned by the object, in the order they were added.
    std::vector<std::unique_ptr<MTH_CLUSTERING_SAMPLE>> samples;
    // C centroids, d x 1 doubles; item k is cluster k. Empty in a copy.
    std::vector<MTH_MATRIX> centroids;
    // Cluster numbers (1 .. C) of each hypothesis, increasing; item 0 holds the placeholder 0.
    std::vector<std::vector<int>> hypotheses;
    // nbHypotheses x d: row h the centre of hypothesis h (row 0 zero).
    std::unique_ptr<MTH_MATRIX> hypothesesCenters;
    // nbSamples x nbHypotheses: mass of each sample on each hypothesis; column 0 the outlier mass.
    std::unique_ptr<MTH_MATRIX> credalPartition;
    // nbSamples x C: pignistic probabilities.
    std::unique_ptr<MTH_MATRIX> pignisticPartition;
    // nbHypotheses column matrices d x 1, copies of the rows of hypothesesCenters.
    std::vector<MTH_MATRIX> hypothesesCenterVectors;
    // nbSamples x nbHypotheses: plausibilities.
    std::unique_ptr<MTH_MATRIX> plausibilityPartition;
    // nbHypotheses x nbHypotheses floats: clusters common to two hypotheses (j >= i), -1 below.
    std::unique_ptr<MTH_MATRIX> intersectionTable;
    double tolerance = 0.001;
    int iterationsCount = 20;
    // Fuzzy exponent m of fuzzy c-means and exponent beta of evidential c-means.
    double regulationValue = 2.0;
    bool centroidsInitialised = false;
    // Exponent of the hypothesis size in evidential c-means.
    double alpha = 2.0;
    // Distance of every sample to the empty-set hypothesis; recomputed by OutlierProportion.
    double outlierDistance = 1e6;
    // Factor giving outlierDistance from the mean sample-to-centroid distance.
    double delta = 2.0;
};
