// Fuzzy c-means and k-means over the samples and centroids of the clustering object.
#include <Maths/mth_clustering.h>
#include <StdForms/std_wait_bar.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Below this distance a sample is taken to lie on a centroid.
constexpr double kOnCentroid = 1e-6;

}  // namespace

// Sets each centroid to the weighted mean of the samples, using the membership raised to
// regulationValue when fuzzy and the bare membership otherwise. It needs nbClusters centroids
// already allocated, which both callers check first.
void MTH_CLUSTERING::UpdateCentroids(bool fuzzy) {
    const size_t n = samples.size();
    const size_t C = static_cast<size_t>(nbClusters);
    // w(u) once per sample and cluster; each centroid element then sums over the samples in order.
    std::vector<double> weight(n * C);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < C; ++k) {
            const double u = samples[i]->GetMembership(static_cast<int>(k));
            weight[i * C + k] = fuzzy ? std::pow(u, regulationValue) : u;
        }
    }
    for (size_t k = 0; k < C; ++k) {
        double den = 0.0;
        for (size_t i = 0; i < n; ++i) den += weight[i * C + k];
        for (int q = 0; q < nbDimensions; ++q) {
            double num = 0.0;
            for (size_t i = 0; i < n; ++i) num += weight[i * C + k] * samples[i]->GetParameter(q);
            // A cluster with almost no total weight has no usable mean, so its centroid goes to
            // the origin instead of being divided by a value near zero.
            centroids[k].Set(q, 0, std::fabs(den) > 1e-6 ? num / den : 0.0);
        }
    }
}

// Alternates centroids and memberships until the largest membership change of a pass is within
// tolerance or the passes run out. It returns that change, or MTH_CLUSTERING_NO_DISTANCE when the
// input is refused or no pass runs.
double MTH_CLUSTERING::ApplyFuzzyCMeanClustering() {
    if (nbSamples == 0 || nbClusters == 0 || nbDimensions == 0) return MTH_CLUSTERING_NO_DISTANCE;
    // A copy holds no centroids; an exponent of 1 or less has no fuzzy memberships (2 / (m - 1)).
    if (centroids.size() != static_cast<size_t>(nbClusters) || !(regulationValue > 1.0))
        return MTH_CLUSTERING_NO_DISTANCE;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Fuzzy C Means en cours...");
    bar.SetNbOfSteps(iterationsCount);

    const int C = nbClusters;
    std::vector<double> D(static_cast<size_t>(C));
    double change = MTH_CLUSTERING_NO_DISTANCE;
    for (int t = 0; t < iterationsCount; ++t) {
        if (change <= tolerance) break;
        change = 0.0;
        // The first pass keeps centroids that were already initialised; otherwise they are
        // computed from the memberships the samples hold at the start.
        if (t > 0 || !centroidsInitialised) UpdateCentroids(true);
        const double e = 2.0 / (regulationValue - 1.0);
        for (int i = 0; i < nbSamples; ++i) {
            // Counting the centroids the sample lies on decides the branch below, since a zero
            // distance would be a divisor in the ratios. Two coinciding centroids under a sample
            // get 0.5 each.
            int onCentroid = 0;
            for (int k = 0; k < C; ++k) {
                D[static_cast<size_t>(k)] = GetSampleDistanceToCentroid(i, k);
                if (D[static_cast<size_t>(k)] <= kOnCentroid) ++onCentroid;
            }
            MTH_CLUSTERING_SAMPLE& s = *samples[static_cast<size_t>(i)];
            for (int k = 0; k < C; ++k) {
                const double Dk = D[static_cast<size_t>(k)];
                double v;
                if (onCentroid > 0) {
                    // The limit of the memberships as the sample reaches the centroid(s) it lies on.
                    v = Dk <= kOnCentroid ? 1.0 / onCentroid : 0.0;
                } else {
                    double S = 0.0;
                    // With regulationValue 2 the exponent e is 2, and distances 1 and 3 give S = 1
                    // + 1/9 for the nearer centroid and 9 + 1 for the other, so memberships 0.9
                    // and 0.1. The term l = k is 1, so S falls short of the guard below only when
                    // a distance is not a number.
                    for (int l = 0; l < C; ++l) S += std::pow(Dk / D[static_cast<size_t>(l)], e);
                    v = S > 0.001 ? 1.0 / S : 0.0;
                }
                // The old membership must be read before it is overwritten, as this difference is
                // what ends the loop.
                const double diff = std::fabs(v - s.GetMembership(k));
                if (diff > change) change = diff;
                s.SetMembership(k, v);
            }
        }
        char text[64];
        std::snprintf(text, sizeof text, "Evolution du delta : %f", change);
        bar.Step(text);
    }
    return change;
}

// Alternates centroid means and nearest-centroid assignment until a pass reassigns no sample. The
// result is the number of reassignments in the last pass, so 0 means a stable partition.
double MTH_CLUSTERING::ApplyKMeanClustering() {
    if (nbSamples == 0 || nbClusters == 0 || nbDimensions == 0) return MTH_CLUSTERING_NO_DISTANCE;
    if (centroids.size() != static_cast<size_t>(nbClusters)) return MTH_CLUSTERING_NO_DISTANCE;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("K Means en cours...");
    bar.SetNbOfSteps(iterationsCount);

    // A nonzero start lets the loop begin, and it is also the value returned when iterationsCount
    // allows no pass.
    long changes = INT_MAX;
    for (int t = 0; t < iterationsCount && changes != 0; ++t) {
        changes = 0;
        if (t > 0 || !centroidsInitialised) UpdateCentroids(false);
        for (int i = 0; i < nbSamples; ++i) {
            int best = 0;
            double bestDistance = GetSampleDistanceToCentroid(i, 0);
            for (int k = 1; k < nbClusters; ++k) {
                const double d = GetSampleDistanceToCentroid(i, k);
                // The strict comparison leaves a tie with the lower cluster index, so equal
                // distances cannot make a sample switch back and forth between passes.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = k;
                }
            }
            MTH_CLUSTERING_SAMPLE& s = *samples[static_cast<size_t>(i)];
            for (int k = 0; k < nbClusters; ++k) {
                if (k == best) {
                    // Counted on the winning cluster alone, so a sample adds at most one change.
                    // Memberships left by a fuzzy run, such as 0.9, count as a change even if the
                    // cluster stays the same.
                    if (s.GetMembership(k) != 1.0) ++changes;
                    s.SetMembership(k, 1.0);
                } else {
                    // Clearing the other clusters keeps memberships at 0 or 1, which turns the
                    // weighted mean of UpdateCentroids(false) into the plain mean of the assigned
                    // samples.
                    s.SetMembership(k, 0.0);
                }
            }
        }
        char text[96];
        std::snprintf(text, sizeof text, "Nombre de changements de configuration : %ld", changes);
        bar.Step(text);
    }
    return static_cast<double>(changes);
}
