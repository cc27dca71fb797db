// Evidential c-means: the hypothesis lattice (subsets of clusters), its tables, the outlier
// distance and the alternation of masses and centroid updates.
#include <Maths/mth_clustering.h>
#include <Maths/mth_subsets.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// The lattice of C clusters has 2^C hypotheses and its intersection table 4^C entries: beyond
// this many clusters the tables no longer fit in memory reasonably.
constexpr int kMaxEvidentialClusters = 12;

const char* const kHypothesesText = "MTH_CLUSTERING:: Erreur de creation des hypotheses!";

void Inform(const char* text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// sign(x) |x|^y, with 1 for y = 0 and 0 for x = 0.
double SignedPower(double x, double y) {
    // This test comes first, so 0 to the power 0 is 1. The next one gives 0 for a zero base even
    // with a negative exponent, where the logarithm would lead to infinity. The sign is carried
    // over whatever the exponent: -2 with exponent 2 gives -4.
    if (y == 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    const double sign = x < 0.0 ? -1.0 : 1.0;
    return sign * std::exp(y * std::log(std::fabs(x)));
}

// Bit v for each value v of a hypothesis vector (the placeholder 0 included); false when a value
// does not fit a 64-bit mask.
bool MaskOf(const std::vector<int>& v, uint64_t& mask) {
    // The bit number is the value itself, so {1, 3} becomes 2 + 8 = 10. On failure the mask is
    // left partly filled and must not be used.
    mask = 0;
    for (int value : v) {
        if (value < 0 || value > 63) return false;
        mask |= uint64_t{1} << value;
    }
    return true;
}

}  // namespace

// ---- the hypothesis lattice ----

bool MTH_CLUSTERING::BelongsToHypothese(int h, int c) const {
    // The placeholder 0 of the empty set must never read as a cluster.
    if (h < 0 || static_cast<size_t>(h) >= hypotheses.size() || c < 0) return false;
    for (int value : hypotheses[static_cast<size_t>(h)]) {
        // Callers count clusters from 0 while the hypothesis vectors number them from 1, hence the
        // shift: cluster 0 is looked up as 1.
        if (value == c + 1) return true;
    }
    return false;
}

bool MTH_CLUSTERING::BelongsToHypothese(int h, int c1, int c2) const {
    return BelongsToHypothese(h, c1) && BelongsToHypothese(h, c2);
}

// Appends the common cluster numbers to out without clearing it and returns the full size of out,
// so the caller must pass an empty vector to get the count of the intersection. The order is that
// of h1, which findHypothese relies on when it compares whole vectors.
int MTH_CLUSTERING::HypotheseIntersection(int h1, int h2, std::vector<int>& out) const {
    if (h1 >= 0 && h2 >= 0 && static_cast<size_t>(h1) < hypotheses.size() &&
        static_cast<size_t>(h2) < hypotheses.size()) {
        for (int a : hypotheses[static_cast<size_t>(h1)]) {
            for (int b : hypotheses[static_cast<size_t>(h2)]) {
                if (a == b) out.push_back(a);
            }
        }
    }
    return static_cast<int>(out.size());
}

int MTH_CLUSTERING::HypotheseIntersection(int h1, int h2) const {
    if (h1 < 0 || h2 < 0 || static_cast<size_t>(h1) >= hypotheses.size() ||
        static_cast<size_t>(h2) >= hypotheses.size())
        return 0;
    int count = 0;
    for (int a : hypotheses[static_cast<size_t>(h1)]) {
        for (int b : hypotheses[static_cast<size_t>(h2)]) {
            if (a == b) ++count;
        }
    }
    return count;
}

// Compares complete vectors, so the numbers must come in the same order as in the lattice: {1, 2}
// is found where {2, 1} is not. The result is -1 when no hypothesis matches.
int MTH_CLUSTERING::findHypothese(const std::vector<int>& clusters) const {
    for (size_t h = 0; h < hypotheses.size(); ++h) {
        if (hypotheses[h] == clusters) return static_cast<int>(h);
    }
    return -1;
}

// Entry (i, j) with j >= i is the number of values the two hypotheses share; entries below the
// diagonal hold -1. Readers must therefore put the smaller index first. An allocation failure is
// passed on as an unallocated matrix for the caller to test.
MTH_MATRIX MTH_CLUSTERING::BuildIntersectionTable() const {
    const int n = static_cast<int>(hypotheses.size());
    MTH_MATRIX table(n, n, MTH_TYPE_FLOAT);
    if (!table.IsAllocated()) return table;
    // The hypothesis vectors hold distinct increasing values, so the common count is the number of
    // common bits; a vector with values beyond the mask falls back to the pairwise comparison.
    std::vector<uint64_t> masks(static_cast<size_t>(n));
    bool useMasks = true;
    // A single value outside the mask range turns masks off for the whole table, since the masks
    // after it are no longer filled.
    for (int h = 0; h < n && useMasks; ++h) useMasks = MaskOf(hypotheses[static_cast<size_t>(h)], masks[h]);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float v = -1.0f;
            if (j >= i) {
                // For {1, 2} and {2, 3} the masks are 6 and 12, whose common part 4 has one bit
                // set, so the entry is 1.
                const int common =
                    useMasks ? __builtin_popcountll(masks[i] & masks[j]) : HypotheseIntersection(i, j);
                v = static_cast<float>(common);
            }
            table.Set(i, j, v);
        }
    }
    return table;
}

// Builds whatever is missing of the lattice, the sizes and the intersection table, and keeps the
// parts whose dimensions already fit. This lets the decision and fusion methods work on a
// partition that was set from outside without an evidential run. It returns false when the cluster
// count is out of range or a step fails.
bool MTH_CLUSTERING::EnsureHypothesisLattice() {
    if (nbHypotheses <= 0 || nbClusters <= 0 || nbClusters > kMaxEvidentialClusters) return false;
    const size_t n = static_cast<size_t>(nbHypotheses);
    if (hypotheses.size() != n) {
        // Subsets are generated into a local vector, so a failure leaves the current hypotheses as
        // they were.
        std::vector<std::vector<int>> generated(n);
        MTH_MATRIX elements(1, nbClusters, MTH_TYPE_DOUBLE);
        for (int k = 0; k < nbClusters; ++k) elements.Set(0, k, static_cast<double>(k + 1));
        if (!Mth_GenerateSubsets(&elements, &generated)) return false;
        hypotheses = std::move(generated);
        // Sizes and table are derived from the hypotheses and have to go with them. Clearing them
        // makes the two tests below rebuild both.
        cardH.clear();
        intersectionTable.reset();
    }
    if (cardH.size() != n) {
        cardH.resize(n);
        for (size_t h = 0; h < n; ++h) cardH[h] = static_cast<int>(hypotheses[h].size());
        // The vector of the empty set holds the placeholder 0, so its length does not give its
        // size; the size is set to 0 by hand.
        cardH[0] = 0;
    }
    if (!intersectionTable || intersectionTable->GetNbRows() != nbHypotheses ||
        intersectionTable->GetNbCols() != nbHypotheses) {
        MTH_MATRIX table = BuildIntersectionTable();
        if (!table.IsAllocated()) return false;
        intersectionTable = std::make_unique<MTH_MATRIX>(std::move(table));
    }
    return true;
}

// Places each non-empty hypothesis at the mean of its clusters' centroids, so clusters at 2 and 6
// put their union at 4. Row 0, the empty set, has no position and stays at zero. The results are
// then copied to the column vectors. It must run again whenever centroids move, and it returns
// silently if the matrix is absent or too small.
void MTH_CLUSTERING::CalculCentresHypotheses() {
    if (!hypothesesCenters || hypotheses.empty() || centroids.size() != static_cast<size_t>(nbClusters))
        return;
    const int n = static_cast<int>(hypotheses.size());
    if (hypothesesCenters->GetNbRows() < n || hypothesesCenters->GetNbCols() < nbDimensions) return;
    for (int q = 0; q < nbDimensions; ++q) hypothesesCenters->Set(0, q, 0.0);
    for (int h = 1; h < n; ++h) {
        const std::vector<int>& v = hypotheses[static_cast<size_t>(h)];
        for (int q = 0; q < nbDimensions; ++q) {
            double sum = 0.0;
            for (int number : v) {
                // The range check keeps number - 1 a valid centroid index, which the placeholder 0
                // would not be.
                if (number >= 1 && number <= nbClusters)
                    sum += centroids[static_cast<size_t>(number - 1)].Get(q, 0);
            }
            hypothesesCenters->Set(h, q, v.empty() ? 0.0 : sum / static_cast<double>(v.size()));
        }
    }
    const size_t vectors = std::min(hypothesesCenterVectors.size(), static_cast<size_t>(n));
    for (size_t h = 0; h < vectors; ++h) {
        for (int q = 0; q < nbDimensions; ++q)
            hypothesesCenterVectors[h].Set(q, 0, hypothesesCenters->Get(static_cast<int>(h), q));
    }
}

// Sets the distance assigned to the empty set as delta times the mean sample-to-centroid distance.
// Two samples and two clusters with distances summing to 12 have a mean of 3, so delta = 2 gives
// 6. A larger value makes it harder for a sample to be taken as an outlier.
void MTH_CLUSTERING::OutlierProportion() {
    if (nbSamples <= 0 || nbClusters <= 0 || centroids.size() != static_cast<size_t>(nbClusters)) return;
    double sum = 0.0;
    for (int i = 0; i < nbSamples; ++i) {
        for (int k = 0; k < nbClusters; ++k) sum += GetSampleDistanceToCentroid(i, k);
    }
    outlierDistance = delta * sum / (static_cast<double>(nbSamples) * nbClusters);
}

// ---- the evidential iteration ----

double MTH_CLUSTERING::ApplyEvidentialFuzzyCMeanClustering() {
    if (nbSamples == 0 || nbClusters == 0 || nbDimensions == 0 || nbHypotheses == 0)
        return MTH_CLUSTERING_NO_DISTANCE;
    // A copy holds no centroids; beta = 1 leaves the exponents 1 / (1 - beta) undefined.
    if (centroids.size() != static_cast<size_t>(nbClusters) || !(regulationValue > 1.0))
        return MTH_CLUSTERING_NO_DISTANCE;
    // The refusal has to come before the tables are allocated, since their size grows
    // exponentially with the number of clusters.
    if (nbClusters > kMaxEvidentialClusters) {
        Inform(kHypothesesText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }

    const int C = nbClusters;
    const int d = nbDimensions;
    const int nh = nbHypotheses;
    const size_t nH = static_cast<size_t>(nh);

    // The lattice is generated afresh for the run, whatever an earlier run or
    // EnsureHypothesisLattice left behind. The elements are numbered from 1, which leaves 0 free
    // for the empty set.
    hypotheses.assign(nH, std::vector<int>());
    MTH_MATRIX elements(1, C, MTH_TYPE_DOUBLE);
    for (int k = 0; k < C; ++k) elements.Set(0, k, static_cast<double>(k + 1));
    if (!Mth_GenerateSubsets(&elements, &hypotheses)) {
        Inform(kHypothesesText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    cardH.assign(nH, 0);
    // Starting at 1 leaves cardH[0] at 0, in agreement with EnsureHypothesisLattice.
    for (size_t h = 1; h < nH; ++h) cardH[h] = static_cast<int>(hypotheses[h].size());

    auto centers = std::make_unique<MTH_MATRIX>(nh, d, MTH_TYPE_DOUBLE);
    MTH_MATRIX table = BuildIntersectionTable();
    auto masses = std::make_unique<MTH_MATRIX>(nbSamples, nh, MTH_TYPE_DOUBLE);
    // All three matrices are checked before any is installed, so a failed allocation keeps the
    // previous centres, table and masses, although the hypotheses and sizes are already replaced.
    if (!centers->IsAllocated() || !table.IsAllocated() || !masses->IsAllocated()) {
        Inform(kHypothesesText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    centers->SetZero();
    hypothesesCenters = std::move(centers);
    hypothesesCenterVectors.assign(nH, MTH_MATRIX(d, 1, MTH_TYPE_DOUBLE));
    // Needs the centre matrix and the vectors installed just above: without the matrix it does
    // nothing, and without the vectors it fills the matrix alone.
    CalculCentresHypotheses();
    intersectionTable = std::make_unique<MTH_MATRIX>(std::move(table));
    // Defined content when no pass runs.
    masses->SetZero();
    credalPartition = std::move(masses);

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Evidential Fuzzy C-Means en cours...");
    bar.SetNbOfSteps(iterationsCount);

    const double beta = regulationValue;
    // Exponents of the mass formula for the hypothesis size and the distance. With beta = 2 and
    // alpha = 1 they are -1 and -2. As beta is above 1, b is negative, so masses fall with
    // distance; a positive alpha also penalises large sets.
    const double a = alpha / (1.0 - beta);
    const double b = 2.0 / (1.0 - beta);
    // Per hypothesis: the powers of its size used by the mass step.
    std::vector<double> sizeA(nH), logSizeA(nH);
    // These powers depend on the size alone, so computing them once spares a power per sample and
    // pass. Index 0 is left out because the empty set has its own term and log(0) is not finite.
    for (size_t h = 1; h < nH; ++h) {
        const double card = static_cast<double>(cardH[h]);
        sizeA[h] = SignedPower(card, a);
        logSizeA[h] = a * std::log(card);
    }

    // Bound to the member matrix itself, so the masses written here are what
    // UpdateEvidentialCentroids reads in the same pass.
    MTH_MATRIX& m = *credalPartition;
    std::vector<double> D(nH), logTerm(nH);
    const double minusInfinity = -std::numeric_limits<double>::infinity();

    double change = MTH_CLUSTERING_NO_DISTANCE;
    for (int t = 0; t < iterationsCount; ++t) {
        char text[32];
        std::snprintf(text, sizeof text, "%i", t);
        bar.Step(text);

        // The outlier distance follows the centroids, which moved at the end of the previous pass,
        // so it has to be refreshed before the masses.
        OutlierProportion();

        // Masses: m(i, h) proportional to |h|^a D(i, h)^b, the outlier to outlierDistance^b. They
        // are formed from logarithms shifted by the largest, so that no power overflows; a sample
        // lying on hypothesis centres gives them its whole mass, in proportion to |h|^a.
        const double logOutlier = outlierDistance > 0.0 ? b * std::log(outlierDistance) : minusInfinity;
        for (int i = 0; i < nbSamples; ++i) {
            double onCentreTotal = 0.0;
            for (size_t h = 1; h < nH; ++h) {
                D[h] = GetSampleDistanceToHypothese(i, static_cast<int>(h));
                // An exact zero would send the logarithm below to minus infinity, and the negative
                // exponent b would turn it into an infinite mass. For two centres hit at once with
                // sizes 1 and 2 and a = -1, the shares are 1 / 1.5 and 0.5 / 1.5.
                if (D[h] == 0.0) onCentreTotal += sizeA[h];
            }
            double sum = 0.0;
            if (onCentreTotal > 0.0) {
                for (size_t h = 1; h < nH; ++h) {
                    const double v = D[h] == 0.0 ? sizeA[h] / onCentreTotal : 0.0;
                    m.Set(i, static_cast<int>(h), v);
                    sum += v;
                }
            } else {
                // The outlier term takes part in the search for the maximum, so the shifted
                // exponentials, its own included, are at most 1.
                double largest = logOutlier;
                for (size_t h = 1; h < nH; ++h) {
                    logTerm[h] = logSizeA[h] + b * std::log(D[h]);
                    if (logTerm[h] > largest) largest = logTerm[h];
                }
                if (!(largest > minusInfinity)) {
                    // No finite distance at all (a sample without values): an outlier.
                    for (size_t h = 1; h < nH; ++h) m.Set(i, static_cast<int>(h), 0.0);
                    m.Set(i, 0, 1.0);
                    continue;
                }
                // The denominator opens with the outlier term, which is what leaves a share for
                // the empty set. With one cluster at distance 1, outlier distance 2 and b = -2,
                // the terms are 0.25 and 1, giving 0.8 to the cluster and 0.2 to the empty set.
                double denominator = logOutlier == minusInfinity ? 0.0 : std::exp(logOutlier - largest);
                for (size_t h = 1; h < nH; ++h) {
                    logTerm[h] = std::exp(logTerm[h] - largest);
                    denominator += logTerm[h];
                }
                for (size_t h = 1; h < nH; ++h) {
                    const double v = logTerm[h] / denominator;
                    m.Set(i, static_cast<int>(h), v);
                    sum += v;
                }
            }
            // The empty set takes the remainder, so the row sums to 1 by construction. After the
            // on-centre branch this is 0 up to rounding.
            m.Set(i, 0, 1.0 - sum);
        }

        // Tested after the masses and before the centroids, so the stored masses match the
        // centroids of a converged run. iterationsCount is overwritten with the number of centroid
        // updates made, and credalReady opens DempsterFusion and WeakenCredalPartition.
        if (change <= tolerance) {
            iterationsCount = t;
            credalReady = true;
            break;
        }

        // A solver that gives nothing leaves the centroids where they are and ends the run.
        if (!UpdateEvidentialCentroids(change)) break;
    }
    // A fixed value that tells a completed call from a refused one. It is the same whether the
    // loop converged, ran out of passes or stopped on the solver, so it is no measure of quality.
    return 1.0;
}

double MTH_CLUSTERING::EvidentialPower(double x, double y) {
    return SignedPower(x, y);
}

// With the masses held fixed, finds the centroids by solving one linear system, since a hypothesis
// centre is a mean of several centroids and ties them together. On success change receives the
// average distance the centroids moved; on failure both change and the centroids keep their
// values.
bool MTH_CLUSTERING::UpdateEvidentialCentroids(double& change) {
    const int C = nbClusters;
    const int d = nbDimensions;
    const size_t nH = hypotheses.size();
    if (!credalPartition || cardH.size() != nH || centroids.size() != static_cast<size_t>(C) ||
        credalPartition->GetNbRows() != nbSamples || credalPartition->GetNbCols() != static_cast<int>(nH))
        return false;
    const MTH_MATRIX& m = *credalPartition;
    const double beta = regulationValue;
    std::vector<uint32_t> members(nH, 0);
    std::vector<double> sizeAlpha2(nH), sizeAlpha1(nH), powered(nH), columnSum(nH, 0.0);
    for (size_t h = 1; h < nH; ++h) {
        // Bit number - 1 stands for a cluster counted from 0, unlike MaskOf, where the bit is the
        // number itself. Starting at h = 1 keeps the placeholder 0 from giving a negative shift.
        for (int number : hypotheses[h]) members[h] |= uint32_t{1} << (number - 1);
        const double card = static_cast<double>(cardH[h]);
        // Averaging over the clusters of a set divides by its size: once where a sample meets a
        // centre, twice where two centroids meet. This lowers alpha by 1 for B and by 2 for H. For
        // size 2 and alpha = 1 the factors are 1 and 0.5.
        sizeAlpha2[h] = SignedPower(card, alpha - 2.0);
        sizeAlpha1[h] = SignedPower(card, alpha - 1.0);
    }
    MTH_MATRIX H(C, C, MTH_TYPE_DOUBLE);
    MTH_MATRIX B(C, d, MTH_TYPE_DOUBLE);
    std::vector<double> sampleWeight(static_cast<size_t>(C));
    // Centroids: H V = B with H(k, l) = sum of |h|^(alpha-2) m^beta over the hypotheses holding
    // k and l, B(k, q) = sum of x_q |h|^(alpha-1) m^beta over those holding k.
    H.SetZero();
    B.SetZero();
    std::fill(columnSum.begin(), columnSum.end(), 0.0);
    for (int i = 0; i < nbSamples; ++i) {
        for (size_t h = 1; h < nH; ++h) {
            powered[h] = SignedPower(m.Get(i, static_cast<int>(h)), beta);
            columnSum[h] += powered[h];
        }
        for (int k = 0; k < C; ++k) {
            double w = 0.0;
            for (size_t h = 1; h < nH; ++h) {
                // A sample pulls on cluster k through each hypothesis that contains k, so mass on
                // {1, 2} counts for both clusters.
                if (members[h] & (uint32_t{1} << k)) w += sizeAlpha1[h] * powered[h];
            }
            sampleWeight[static_cast<size_t>(k)] = w;
        }
        const MTH_CLUSTERING_SAMPLE& s = *samples[static_cast<size_t>(i)];
        for (int k = 0; k < C; ++k) {
            for (int q = 0; q < d; ++q)
                B.Set(k, q, B.Get(k, q) + s.GetParameter(q) * sampleWeight[static_cast<size_t>(k)]);
        }
    }
    // H does not involve the sample coordinates, so the column sums gathered above are enough and
    // the samples need no second pass.
    for (size_t h = 1; h < nH; ++h) {
        const double w = sizeAlpha2[h] * columnSum[h];
        for (int k = 0; k < C; ++k) {
            if (!(members[h] & (uint32_t{1} << k))) continue;
            for (int l = 0; l < C; ++l) {
                if (members[h] & (uint32_t{1} << l)) H.Set(k, l, H.Get(k, l) + w);
            }
        }
    }
    const MTH_MATRIX V = H.SolveLinearSystemBySVD(B);
    // The shape is verified before any centroid is written, so a failed solution cannot leave them
    // half updated.
    if (!V.IsAllocated() || V.GetNbRows() != C || V.GetNbCols() != d) return false;

    double moved = 0.0;
    for (int k = 0; k < C; ++k) {
        double sq = 0.0;
        for (int q = 0; q < d; ++q) {
            // The shift has to be measured while the centroids still hold their old positions,
            // hence the separate copy loop below.
            const double diff = centroids[static_cast<size_t>(k)].Get(q, 0) - V.Get(k, q);
            sq += diff * diff;
        }
        moved += std::sqrt(sq);
    }
    // Mean of the Euclidean shifts: moves of 0.2 and 0.4 for two centroids give 0.3. The caller
    // compares it with tolerance after the next mass step.
    change = (1.0 / C) * moved;
    for (int k = 0; k < C; ++k) {
        for (int q = 0; q < d; ++q) centroids[static_cast<size_t>(k)].Set(q, 0, V.Get(k, q));
    }
    // The hypothesis centres are means of the centroids and would otherwise lag one pass behind
    // them.
    CalculCentresHypotheses();
    return true;
}
