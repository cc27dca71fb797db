// Real, Modest and Gentle AdaBoost over the leaves of small decision trees.
#include <Maths/mth_clustering_adaboost.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>

namespace {

// Reads the label of sample j by walking Y row by row, so Y may be a row, a column or a block as
// long as it holds one label per sample. With 3 columns, j = 4 reads element (1, 1).
double LabelAt(const MTH_MATRIX& Y, int j) {
    const int cols = Y.GetNbCols();
    return Y.Get(j / cols, j % cols);
}

// w_j proportional to exp(-y_j F_j), summing to 1. The exponents are shifted by their largest so
// that strong learners cannot overflow the weights.
void Reweight(const MTH_MATRIX& Y, const std::vector<double>& F, std::vector<double>& w) {
    const size_t N = F.size();
    w.resize(N);
    // Starting below any finite exponent lets the first sample set the maximum even when it is
    // negative. After the shift the largest exponent is 0, so the sum is at least 1 and the
    // division is defined. With exponents -2 and 2 the shifted values are -4 and 0, giving weights
    // of about 0.018 and 0.982.
    double largest = -HUGE_VAL;
    for (size_t j = 0; j < N; ++j) {
        w[j] = -LabelAt(Y, static_cast<int>(j)) * F[j];
        largest = std::max(largest, w[j]);
    }
    double sum = 0.0;
    for (size_t j = 0; j < N; ++j) {
        w[j] = std::exp(w[j] - largest);
        sum += w[j];
    }
    for (double& v : w) v /= sum;
}

}  // namespace

MTH_CLUSTERING_ADABOOST::MTH_CLUSTERING_ADABOOST(const MTH_MATRIX* X, const MTH_MATRIX* Y, int nbIterations_,
                                                 const MTH_CLUSTERING_TREE* weakLearner_)
    : nbIterations(nbIterations_), trainingData(X), trainingLabels(Y), weakLearner(weakLearner_) {}

// The shared empty list lets a caller iterate over the result before training, when no list exists
// to refer to.
const MTH_CLUSTERING_TREE_LIST& MTH_CLUSTERING_ADABOOST::GetLearners() const {
    static const MTH_CLUSTERING_TREE_LIST kNone;
    return learners ? *learners : kNone;
}

std::vector<double> MTH_CLUSTERING_ADABOOST::RealAdaBoostClustering(std::vector<double> given,
                                                                    const MTH_CLUSTERING_TREE_LIST* from,
                                                                    std::vector<double> F) {
    return Boost(Variant::Real, std::move(given), from, std::move(F));
}

std::vector<double> MTH_CLUSTERING_ADABOOST::ModestAdaBoostClustering(std::vector<double> given,
                                                                      const MTH_CLUSTERING_TREE_LIST* from,
                                                                      std::vector<double> F) {
    return Boost(Variant::Modest, std::move(given), from, std::move(F));
}

std::vector<double> MTH_CLUSTERING_ADABOOST::GentleAdaBoostClustering(std::vector<double> given,
                                                                      const MTH_CLUSTERING_TREE_LIST* from,
                                                                      std::vector<double> F) {
    return Boost(Variant::Gentle, std::move(given), from, std::move(F));
}

// Shared loop of the three variants, which differ in the coefficient they give a leaf. It returns
// the score F per training sample and stores the learners with their coefficients for Classify.
// Unusable input returns an empty vector before the stored model is touched.
std::vector<double> MTH_CLUSTERING_ADABOOST::Boost(Variant variant, std::vector<double> given,
                                                   const MTH_CLUSTERING_TREE_LIST* from,
                                                   std::vector<double> F) {
    if (trainingData == nullptr || trainingLabels == nullptr || weakLearner == nullptr) return {};
    const MTH_MATRIX& X = *trainingData;
    const MTH_MATRIX& Y = *trainingLabels;
    if (!X.IsAllocated() || !Y.IsAllocated() || X.GetNbCols() <= 0 || Y.GetNbCols() <= 0) return {};
    const int N = X.GetNbCols();
    // The product is formed in 64 bits so that a large label matrix cannot overflow int and match
    // N by accident.
    if (static_cast<long long>(Y.GetNbRows()) * Y.GetNbCols() != N) return {};
    const size_t n = static_cast<size_t>(N);

    std::vector<double> w;
    if (from != nullptr) {
        // Resuming copies the earlier list, so new leaves are appended after the old ones and the
        // caller's list is not extended.
        learners = *from;
        // One coefficient per learner, so that the score stays defined.
        given.resize(learners->size(), 0.0);
        coefficients = std::move(given);
        // Classify reads learners and coefficients, so both must be in place first. A supplied F
        // of the right length is taken as it stands, without being checked against the learners.
        if (F.size() != n) F = Classify(X);
        Reweight(Y, F, w);
    } else {
        F.assign(n, 0.0);
        learners.emplace();
        coefficients.clear();
        w.assign(n, 1.0 / N);
    }

    std::vector<double> u;
    for (int iteration = 0; iteration < nbIterations; ++iteration) {
        // One training yields several leaves, and all of them are scored with the same w. The
        // weights move once the whole tree has been added to F.
        const MTH_CLUSTERING_TREE_LIST leaves = MTH_CLUSTERING_TREE::Train(weakLearner, X, Y, w);
        if (variant == Variant::Modest) {
            // Inverse weights, normalised; a sample of weight 0 gets 0.
            u.assign(n, 0.0);
            double sum = 0.0;
            for (size_t j = 0; j < n; ++j) {
                if (w[j] != 0.0) {
                    u[j] = 1.0 / w[j];
                    sum += u[j];
                }
            }
            for (double& v : u) v /= sum;
        }
        for (const auto& leaf : leaves) {
            const std::vector<int> out = MTH_CLUSTERING_TREE::CalculOutput(leaf.get(), X);
            double Wp = 0.0, Wm = 0.0, Up = 0.0, Um = 0.0;
            for (size_t j = 0; j < n; ++j) {
                const double y = LabelAt(Y, static_cast<int>(j));
                // Labels are compared exactly with 1 and -1. A sample with another label enters
                // none of the four sums, yet its score is still updated.
                if (y == 1.0) {
                    Wp += out[j] * w[j];
                    if (variant == Variant::Modest) Up += out[j] * u[j];
                } else if (y == -1.0) {
                    Wm += out[j] * w[j];
                    if (variant == Variant::Modest) Um += out[j] * u[j];
                }
            }
            // A leaf that gathers no weight on either side says nothing about the classes, and
            // would make the Gentle quotient 0 / 0.
            if (Wp == 0.0 && Wm == 0.0) continue;
            double c = 0.0;
            switch (variant) {
                // Half the log ratio of the two weights, with kEpsilon keeping it finite when one
                // side is empty. For Wp = 0.3 and Wm = 0.1 it is about 0.55, while the Gentle
                // quotient below gives 0.2 / 0.4 = 0.5.
                case Variant::Real: c = 0.5 * std::log((Wp + kEpsilon) / (Wm + kEpsilon)); break;
                case Variant::Gentle: c = (Wp - Wm) / (Wp + Wm); break;
                case Variant::Modest:
                    // Each side is damped by its share of the inverse weights, which is large when
                    // the leaf covers samples that already have little weight. Wp = 0.3, Wm = 0.1,
                    // Up = 0.5 and Um = 0.2 give 0.15 - 0.08 = 0.07.
                    c = (1.0 - Up) * Wp - (1.0 - Um) * Wm;
                    // A coefficient against the leaf's own majority is not kept.
                    if ((c > 0.0 && Wp - Wm < 0.0) || (c < 0.0 && Wp - Wm > 0.0) || Wp + Wm == 0.0) continue;
                    break;
            }
            // Coefficient and leaf are pushed together, since Classify pairs them by index. A
            // skipped leaf must add neither.
            coefficients.push_back(c);
            learners->push_back(leaf);
            for (size_t j = 0; j < n; ++j) F[j] += c * out[j];
        }
        Reweight(Y, F, w);
    }
    return F;
}

// Sums coefficient times leaf output over the stored pairs and returns the raw score; its sign
// gives the class. An unallocated X gives an empty result, and a trained but empty list gives
// zeros.
std::vector<double> MTH_CLUSTERING_ADABOOST::Classify(const MTH_MATRIX& X) const {
    if (!learners) {
        Std_MessageDialog("L'apprentissage n'a pas été fait!", mtInformation, "Information");
        return {};
    }
    const int N = X.IsAllocated() ? X.GetNbCols() : 0;
    std::vector<double> F(static_cast<size_t>(std::max(N, 0)), 0.0);
    const size_t count = std::min(learners->size(), coefficients.size());
    for (size_t l = 0; l < count; ++l) {
        const std::vector<int> out = MTH_CLUSTERING_TREE::CalculOutput((*learners)[l].get(), X);
        for (size_t j = 0; j < F.size(); ++j) F[j] += coefficients[l] * out[j];
    }
    return F;
}
