// The decision-tree weak learner of the boosting: a small tree over labelled, weighted samples,
// grown best-first by splitting one feature at a time. A node holds one interval condition on one
// feature and a link to the node whose region it refines, so a leaf's region is the conjunction of
// the conditions along its chain of parents.
//
// Data: X is features x samples (sample j is column j), Y holds the N labels (+1 / -1, read in
// row-major order, so 1 x N), w the N weights.
//
// Ownership: leaves of one tree share their ancestors, so a node holds its parent through a
// shared pointer: the chain lives as long as any leaf refers to it and each node is released once.
#pragma once

#include <Maths/mth_matrix.h>

#include <memory>
#include <vector>

class MTH_CLUSTERING_TREE;

// The leaves of a trained tree, or the learners of a boosted classifier.
using MTH_CLUSTERING_TREE_LIST = std::vector<std::shared_ptr<MTH_CLUSTERING_TREE>>;

class MTH_CLUSTERING_TREE {
  public:
    // The value of a bound that means "no bound".
    static constexpr double kNoBound = 1e9;

    // Both bounds absent, feature 0, no parent.
    explicit MTH_CLUSTERING_TREE(int maxSplits);
    // Copies the five fields (the parent is then shared).
    MTH_CLUSTERING_TREE(const MTH_CLUSTERING_TREE& other) = default;
    MTH_CLUSTERING_TREE& operator=(const MTH_CLUSTERING_TREE& other) = default;
    ~MTH_CLUSTERING_TREE() = default;

    // N ints, 1 for the samples of X inside node's region (every condition along the chain of
    // parents: feature < upperBound, feature > lowerBound, a value that is not a number being
    // outside), 0 elsewhere. A bounded feature missing from X puts every sample outside.
    static std::vector<int> CalculOutput(const MTH_CLUSTERING_TREE* node, const MTH_MATRIX& X);

    // The best weighted stump over all features: left gets featureIndex and upperBound = the
    // threshold, right featureIndex and lowerBound = the threshold (their other bound stays), both
    // get parent when it is set. Returns the weighted error of the split. On the lowest error the
    // lowest feature wins. Inputs that do not fit (no sample, Y or w not of N values) change
    // nothing and return 0.
    static double DoTraining(const MTH_CLUSTERING_TREE* tmpl, const MTH_MATRIX& X, const MTH_MATRIX& Y,
                             const std::vector<double>& w, const std::shared_ptr<MTH_CLUSTERING_TREE>& parent,
                             MTH_CLUSTERING_TREE* left, MTH_CLUSTERING_TREE* right);

    // Grows a tree of at most tmpl->maxSplits splits from copies of tmpl, each step splitting the
    // leaf of largest gain, and returns its leaves; empty when the first split separates nothing.
    static MTH_CLUSTERING_TREE_LIST Train(const MTH_CLUSTERING_TREE* tmpl, const MTH_MATRIX& X,
                                          const MTH_MATRIX& Y, const std::vector<double>& w);

    double lowerBound = kNoBound;                 // the region requires feature > lowerBound
    double upperBound = kNoBound;                 // the region requires feature < upperBound
    int featureIndex = 0;                         // the row of X the bounds apply to
    int maxSplits = 0;                            // on the template given to Train: the splits a tree gets
    std::shared_ptr<MTH_CLUSTERING_TREE> parent;  // the node this one refines; NULL for a first split
};
