// Boosting of decision-tree leaves: a two-class classifier trained by Real, Modest or Gentle
// AdaBoost. Every iteration grows a small tree (MTH_CLUSTERING_TREE) on the weighted training
// samples, gives each of its leaves a coefficient, keeps the leaves as weak learners and re-weights
// the samples. The score of a sample is the sum of the coefficients of the learners whose region
// holds it; its class is the sign of the score.
#pragma once

#include <Maths/mth_clustering_tree.h>
#include <Maths/mth_matrix.h>

#include <optional>
#include <vector>

class MTH_CLUSTERING_ADABOOST {
  public:
    // The added constant of the Real AdaBoost coefficient (not the full machine epsilon).
    static constexpr double kEpsilon = 2.2204e-16;

    // X features x samples, Y the 1 x N labels (+1 / -1) and the template tree (its maxSplits gives
    // the size of every tree) are borrowed and must outlive the object. Not trained.
    MTH_CLUSTERING_ADABOOST(const MTH_MATRIX* X, const MTH_MATRIX* Y, int nbIterations,
                            const MTH_CLUSTERING_TREE* weakLearner);

    // The three trainings share their arguments:
    // - learners given: training continues from them; the object adopts them and the coefficients
    //   (one per learner: missing ones count 0, extra ones are dropped). F, the N training scores,
    //   is recomputed from those learners when it does not hold N values.
    // - learners NULL: training starts afresh; F and the coefficients are cleared and the previous
    //   learners dropped.
    // Returns the training scores after nbIterations iterations; empty when the training data,
    // labels or template are missing or do not fit.
    std::vector<double> RealAdaBoostClustering(std::vector<double> coefficients,
                                               const MTH_CLUSTERING_TREE_LIST* learners,
                                               std::vector<double> F);
    std::vector<double> ModestAdaBoostClustering(std::vector<double> coefficients,
                                                 const MTH_CLUSTERING_TREE_LIST* learners,
                                                 std::vector<double> F);
    std::vector<double> GentleAdaBoostClustering(std::vector<double> coefficients,
                                                 const MTH_CLUSTERING_TREE_LIST* learners,
                                                 std::vector<double> F);

    // The scores of the samples (columns) of X. Before any training: the message "L'apprentissage
    // n'a pas été fait!" (caption "Information") and an empty result.
    std::vector<double> Classify(const MTH_MATRIX& X) const;

    // The accepted leaves (none before the first training) and their coefficients, in order.
    const MTH_CLUSTERING_TREE_LIST& GetLearners() const;
    const std::vector<double>& GetCoefficients() const { return coefficients; }
    bool IsTrained() const { return learners.has_value(); }

  private:
    enum class Variant { Real, Modest, Gentle };
    std::vector<double> Boost(Variant variant, std::vector<double> coefficients,
                              const MTH_CLUSTERING_TREE_LIST* learners, std::vector<double> F);

    int nbIterations;
    const MTH_MATRIX* trainingData;          // not owned
    const MTH_MATRIX* trainingLabels;        // not owned
    const MTH_CLUSTERING_TREE* weakLearner;  // the template, not owned
    // The accepted leaves in acceptance order (shared with their trees); absent before training.
    std::optional<MTH_CLUSTERING_TREE_LIST> learners;
    std::vector<double> coefficients;  // one per learner
};
