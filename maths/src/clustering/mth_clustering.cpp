// Samples, construction and copy of the clustering object, its settings, and the distances between
// samples and centroids.
#include <Maths/mth_clustering.h>
#include <StdForms/std_dialogs.h>

#include <cmath>

namespace {

// Only shows the text and returns; each caller then gives back false, nullptr or the distance
// sentinel, so code using this class must still test the result.
void Inform(const char* text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// Shared by the sample-to-centroid and the sample-to-sample distances, so the method named in the
// message is not necessarily the one that was called.
const char* const kSampleIndexText =
    "MTH_CLUSTERING::GetSampleDistanceToCentroid : Indice de l'échantillon hors limite!";
// Also shown by GetCentroid, not only by the two distances to a centroid.
const char* const kClusterIndexText =
    "MTH_CLUSTERING::GetSampleDistanceToCentroid : Indice du cluste hors limite!";
// AddEvidentialSample shows this text too.
const char* const kDimensionsText = "MTH_CLUSTERING::AddSample : le nombre de dimensions est incompatible!";

// A column of n doubles holding values, or no storage for a NULL array or a negative count.
MTH_MATRIX Column(const double* values, int n) {
    // A matrix without storage stands for "no values": RowsOf reads it as 0 rows, so a sample
    // built from NULL reports a count of 0 and its getters and setters refuse every index.
    if (values == nullptr || n < 0) return MTH_MATRIX();
    MTH_MATRIX m(n, 1, MTH_TYPE_DOUBLE);
    if (m.IsAllocated() && n > 0) m.SetVector(values, n);
    return m;
}

// Storage is tested before the size is read, so every count in this file treats an unallocated
// matrix as empty.
int RowsOf(const MTH_MATRIX& m) {
    return m.IsAllocated() ? m.GetNbRows() : 0;
}

// Overwrites in place and never resizes: only the rows that both the array and the column have are
// written. With a column of 3 rows, n = 2 changes rows 0 and 1 and leaves row 2 as it was, while n
// = 5 stops after row 2.
void ChangeColumn(MTH_MATRIX& m, const double* values, int n) {
    if (values == nullptr) return;
    const int count = RowsOf(m);
    for (int q = 0; q < n && q < count; ++q) m.Set(q, 0, values[q]);
}

// (x - c)^T M (x - c) for two d x 1 columns; the sentinel when M is not d x d.
double QuadraticForm(const MTH_MATRIX& x, const MTH_MATRIX& c, const MTH_MATRIX& M, int d) {
    if (!M.IsAllocated() || M.GetNbRows() != d || M.GetNbCols() != d) return MTH_CLUSTERING_NO_DISTANCE;
    const MTH_MATRIX D = x - c;
    const MTH_MATRIX T = D.Transpose();
    // (1 x d)(d x d)(d x 1) leaves a 1 x 1 matrix, hence the read at (0, 0). No square root is
    // taken: for D = (3, 4) and M the identity the result is 25, where the Euclidean distances
    // below give 5.
    const MTH_MATRIX P = (T * M) * D;
    if (!P.IsAllocated()) return MTH_CLUSTERING_NO_DISTANCE;
    return P.Get(0, 0);
}

}  // namespace

// ---- MTH_CLUSTERING_SAMPLE ----

MTH_CLUSTERING_SAMPLE::MTH_CLUSTERING_SAMPLE(const double* values, int n, const double* memberships_, int m)
    : parameters(Column(values, n)), memberships(Column(memberships_, m)) {}

MTH_CLUSTERING_SAMPLE::MTH_CLUSTERING_SAMPLE(const MTH_CLUSTERING_SAMPLE& other)
    : parameters(other.parameters), memberships(other.memberships) {}

int MTH_CLUSTERING_SAMPLE::GetParametersCount() const {
    return RowsOf(parameters);
}

int MTH_CLUSTERING_SAMPLE::GetMembershipsCount() const {
    return RowsOf(memberships);
}

// An index outside the column reads as 0.0, which cannot be told from a stored zero; compare with
// GetParametersCount first when the difference matters.
double MTH_CLUSTERING_SAMPLE::GetParameter(int i) const {
    if (i < 0 || i >= GetParametersCount()) return 0.0;
    return parameters.Get(i, 0);
}

double MTH_CLUSTERING_SAMPLE::GetMembership(int i) const {
    if (i < 0 || i >= GetMembershipsCount()) return 0.0;
    return memberships.Get(i, 0);
}

// The return value is the only sign of a refused index; no message is shown.
bool MTH_CLUSTERING_SAMPLE::SetMembership(int i, double v) {
    if (i < 0 || i >= GetMembershipsCount()) return false;
    memberships.Set(i, 0, v);
    return true;
}

// The number of parameters stays the one fixed at construction, so a sample accepted by AddSample
// keeps the dimension the distance loops rely on.
void MTH_CLUSTERING_SAMPLE::ChangeParameters(const double* values, int n) {
    ChangeColumn(parameters, values, n);
}

void MTH_CLUSTERING_SAMPLE::ChangeMembership(const double* values, int n) {
    ChangeColumn(memberships, values, n);
}

// ---- MTH_CLUSTERING: construction ----

MTH_CLUSTERING::MTH_CLUSTERING(int C, int d) {
    // Negative sizes count as 0. The hypothesis count follows from the clamped value: C = 3 gives
    // 8, C = 0 still gives 1.
    nbClusters = C > 0 ? C : 0;
    nbDimensions = d > 0 ? d : 0;
    // 2^C counts the hypotheses; beyond 30 clusters it no longer fits an int, and the evidential
    // methods could not hold their tables anyway.
    nbHypotheses = nbClusters <= 30 ? (1 << nbClusters) : 0;
    centroids.reserve(static_cast<size_t>(nbClusters));
    for (int k = 0; k < nbClusters; ++k) {
        // Each centroid is a d x 1 column, the same shape as a sample's parameters, so the two can
        // be subtracted directly. Zeroed, it lies at the origin until values are set.
        centroids.emplace_back(nbDimensions, 1, MTH_TYPE_DOUBLE);
        centroids.back().SetZero();
    }
}

// Samples are duplicated one by one, so the new object owns its own and pointers obtained from the
// source's GetSample do not reach them. The cluster count is copied while the centroid list stays
// empty, which is why the methods taking a cluster index also test it against the size of that
// list.
MTH_CLUSTERING::MTH_CLUSTERING(const MTH_CLUSTERING& source) {
    nbClusters = source.nbClusters;
    nbDimensions = source.nbDimensions;
    nbHypotheses = source.nbHypotheses;
    samples.reserve(source.samples.size());
    for (const auto& s : source.samples) samples.push_back(std::make_unique<MTH_CLUSTERING_SAMPLE>(*s));
    nbSamples = static_cast<int>(samples.size());
    // The settings are the defaults of a new object, and no centroid is carried over.
    if (source.credalPartition) {
        // The length of the hypothesis list takes precedence over the copied count, keeping the
        // bound used for hypothesis indices in step with the list.
        if (!source.hypotheses.empty()) nbHypotheses = static_cast<int>(source.hypotheses.size());
        hypotheses = source.hypotheses;
        credalPartition = std::make_unique<MTH_MATRIX>(*source.credalPartition);
        if (source.hypothesesCenters)
            hypothesesCenters = std::make_unique<MTH_MATRIX>(*source.hypothesesCenters);
        cardH = source.cardH;
        credalReady = true;
    }
}

MTH_CLUSTERING::~MTH_CLUSTERING() = default;

// ---- samples and centroids ----

bool MTH_CLUSTERING::AddSample(const MTH_CLUSTERING_SAMPLE& s) {
    if (s.GetMembershipsCount() != nbClusters) {
        Inform("MTH_CLUSTERING::AddSample : le nombre de Clusters est incompatible!");
        return false;
    }
    if (s.GetParametersCount() != nbDimensions) {
        Inform(kDimensionsText);
        return false;
    }
    // The object keeps its own copy on the heap. When the vector grows only the owning pointers
    // move, so addresses returned earlier by GetSample stay valid.
    samples.push_back(std::make_unique<MTH_CLUSTERING_SAMPLE>(s));
    nbSamples = static_cast<int>(samples.size());
    return true;
}

// Here the memberships are masses, one per hypothesis instead of one per cluster: 3 clusters need
// 8 values. The sample joins the same list as those of AddSample, so index numbering is common to
// both.
bool MTH_CLUSTERING::AddEvidentialSample(const MTH_CLUSTERING_SAMPLE& s) {
    if (s.GetMembershipsCount() != nbHypotheses) {
        Inform(
            "MTH_CLUSTERING::AddEvidentialSample : la masse mi() associée à l'echantillon est incompatible!");
        return false;
    }
    if (s.GetParametersCount() != nbDimensions) {
        Inform(kDimensionsText);
        return false;
    }
    samples.push_back(std::make_unique<MTH_CLUSTERING_SAMPLE>(s));
    nbSamples = static_cast<int>(samples.size());
    return true;
}

// The object keeps ownership, and changes made through the pointer alter the stored sample. A bad
// index gives nullptr without a message, unlike GetCentroid.
MTH_CLUSTERING_SAMPLE* MTH_CLUSTERING::GetSample(int i) {
    if (i < 0 || i >= nbSamples || static_cast<size_t>(i) >= samples.size()) return nullptr;
    return samples[static_cast<size_t>(i)].get();
}

void MTH_CLUSTERING::InitialiseCentroid(int k, const double* values, int n) {
    if (k >= 0 && k < nbClusters && static_cast<size_t>(k) < centroids.size() && values != nullptr) {
        MTH_MATRIX& c = centroids[static_cast<size_t>(k)];
        // A shorter array leaves the remaining coordinates at their previous values; extra values
        // are ignored.
        for (int q = 0; q < n && q < nbDimensions; ++q) c.Set(q, 0, values[q]);
    }
    centroidsInitialised = true;
}

MTH_MATRIX* MTH_CLUSTERING::GetCentroid(int k) {
    if (k < 0 || k >= nbClusters || static_cast<size_t>(k) >= centroids.size()) {
        Inform(kClusterIndexText);
        return nullptr;
    }
    // Points into the vector's own storage: it must not be deleted, nor kept across anything that
    // resizes the centroid list.
    return &centroids[static_cast<size_t>(k)];
}

// An unacceptable argument is replaced by 2.0, not by the current setting: (-1, 1, 0) sets all
// three to 2.0. Zero is accepted for alpha but not for delta, and beta must exceed 1 strictly.
void MTH_CLUSTERING::SetParams(double alpha_, double beta, double delta_) {
    // The comparisons are false for a value that is not a number, which then takes the fallback.
    regulationValue = beta > 1.0 ? beta : 2.0;
    alpha = alpha_ >= 0.0 ? alpha_ : 2.0;
    delta = delta_ > 0.0 ? delta_ : 2.0;
}

// Unlike SetParams, a value of 1 or less, or NaN, leaves the current setting in place.
void MTH_CLUSTERING::SetRegulationValue(double v) {
    if (v > 1.0) regulationValue = v;
}

// ---- distances ----

double MTH_CLUSTERING::GetSampleDistanceToCentroid(int i, int k) const {
    if (i < 0 || i >= nbSamples) {
        Inform(kSampleIndexText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    if (k < 0 || k >= nbClusters || static_cast<size_t>(k) >= centroids.size()) {
        Inform(kClusterIndexText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    const MTH_MATRIX& x = samples[static_cast<size_t>(i)]->GetParameters();
    const MTH_MATRIX& c = centroids[static_cast<size_t>(k)];
    double sum = 0.0;
    for (int q = 0; q < nbDimensions; ++q) {
        const double diff = x.Get(q, 0) - c.Get(q, 0);
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

// Gives the squared form, so it is not on the same scale as GetSampleDistanceToCentroid. A matrix
// M of the wrong size returns the sentinel without a message, whereas a bad index shows one.
double MTH_CLUSTERING::GetSampleMahalanobisDistanceToCentroid(int i, int k, const MTH_MATRIX& M) const {
    if (i < 0 || i >= nbSamples) {
        Inform(kSampleIndexText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    if (k < 0 || k >= nbClusters || static_cast<size_t>(k) >= centroids.size()) {
        Inform(kClusterIndexText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    return QuadraticForm(samples[static_cast<size_t>(i)]->GetParameters(), centroids[static_cast<size_t>(k)],
                         M, nbDimensions);
}

// Needs no centroid, so it also works on a copied object. With i = j the result is 0 for finite
// parameters.
double MTH_CLUSTERING::GetSampleDistanceToSample(int i, int j) const {
    if (i < 0 || j < 0 || i >= nbSamples || j >= nbSamples) {
        Inform(kSampleIndexText);
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    const MTH_MATRIX& a = samples[static_cast<size_t>(i)]->GetParameters();
    const MTH_MATRIX& b = samples[static_cast<size_t>(j)]->GetParameters();
    double sum = 0.0;
    for (int q = 0; q < nbDimensions; ++q) {
        const double diff = a.Get(q, 0) - b.Get(q, 0);
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

double MTH_CLUSTERING::GetSampleDistanceToHypothese(int i, int h) const {
    if (i < 0 || i >= nbSamples) {
        Inform("MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'échantillon hors limite!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    // The centre matrix is absent until it has been built, and its row count is tested separately
    // from nbHypotheses because the two are stored independently.
    if (h < 0 || h >= nbHypotheses || !hypothesesCenters || h >= hypothesesCenters->GetNbRows()) {
        Inform("MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'hypothese hors limite!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    const MTH_MATRIX& x = samples[static_cast<size_t>(i)]->GetParameters();
    double sum = 0.0;
    for (int q = 0; q < nbDimensions; ++q) {
        // Centres are stored one per row here, so the dimension is the column index, while a
        // sample holds it as the row index.
        const double diff = x.Get(q, 0) - hypothesesCenters->Get(h, q);
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

double MTH_CLUSTERING::GetSampleMahalanobisDistanceToHypothese(int i, int h, const MTH_MATRIX& M) const {
    if (i < 0 || i >= nbSamples) {
        Inform("MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'échantillon hors limite!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    // Reads the centres from a list of columns, the shape QuadraticForm needs, and not from the
    // matrix used by GetSampleDistanceToHypothese; one can be filled while the other is not.
    if (h < 0 || h >= nbHypotheses || static_cast<size_t>(h) >= hypothesesCenterVectors.size()) {
        Inform("MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'hypothese hors limite!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    return QuadraticForm(samples[static_cast<size_t>(i)]->GetParameters(),
                         hypothesesCenterVectors[static_cast<size_t>(h)], M, nbDimensions);
}
