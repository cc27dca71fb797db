// The decision-tree weak learner: weighted stumps and their best-first growth into small trees.
#include <Maths/mth_clustering_tree.h>
#include <Maths/mth_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Starting value of the searches for a smallest error and, negated, for a largest gain, so that
// the first finite candidate wins.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Samples are the columns of X and features its rows. An unallocated matrix counts as zero
// samples, so the callers' N <= 0 tests cover it too.
int SamplesOf(const MTH_MATRIX& X) {
    return X.IsAllocated() ? X.GetNbCols() : 0;
}

// Label j of Y read in row-major order (Y is 1 x N).
double LabelAt(const MTH_MATRIX& Y, int j) {
    const int cols = Y.GetNbCols();
    return Y.Get(j / cols, j % cols);
}

// True when Y holds N labels and w N weights.
bool FitsSamples(const MTH_MATRIX& Y, const std::vector<double>& w, int N) {
    // The column count is tested first because LabelAt divides by it. The product is formed in
    // long long so that large dimensions cannot overflow int before the comparison.
    if (!Y.IsAllocated() || Y.GetNbCols() <= 0) return false;
    return static_cast<long long>(Y.GetNbRows()) * Y.GetNbCols() == N && w.size() == static_cast<size_t>(N);
}

// Sorts values ascending, indices following.
void SortWithIndices(std::vector<double>& values, std::vector<double>& indices) {
    const int n = static_cast<int>(values.size());
    // When Mth_Sort gives up it has already moved elements, but it moves both arrays together, so
    // values and indices still match and the pairs can be built from the half-sorted arrays.
    if (Mth_Sort(n, values.data(), indices.data())) return;
    // The quicksort's fixed stack overflowed (tens of millions of samples): sort the pairs instead,
    // values that are not numbers last.
    std::vector<std::pair<double, double>> pairs(values.size());
    for (size_t j = 0; j < values.size(); ++j) pairs[j] = {values[j], indices[j]};
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        // std::sort needs a strict weak ordering, which a plain < does not give once NaN is
        // present. Here NaNs are equal to one another and greater than every number.
        if (std::isnan(a.first)) return false;
        return std::isnan(b.first) || a.first < b.first;
    });
    for (size_t j = 0; j < values.size(); ++j) {
        values[j] = pairs[j].first;
        indices[j] = pairs[j].second;
    }
}

// Weighted sums of the positive and negative samples inside a region. A label counts as positive
// when it truncates to 1 and as negative when its opposite does.
struct LabelSums {
    double plus = 0.0;
    double minus = 0.0;
};

LabelSums SumsInside(const std::vector<int>& out, const MTH_MATRIX& Y, const std::vector<double>& w) {
    LabelSums s;
    for (size_t j = 0; j < out.size(); ++j) {
        if (out[j] != 1) continue;
        const double y = LabelAt(Y, static_cast<int>(j));
        // A label outside both ranges, such as 0 or 2, adds to neither sum. DoTraining groups
        // differently, > 0 against the rest; the two agree for labels 1 and -1.
        if (y >= 1.0 && y < 2.0)
            s.plus += w[j];
        else if (y <= -1.0 && y > -2.0)
            s.minus += w[j];
    }
    return s;
}

}  // namespace

MTH_CLUSTERING_TREE::MTH_CLUSTERING_TREE(int maxSplits_) : maxSplits(maxSplits_) {}

// Starts with every sample inside and clears those that fail a condition on the way up the
// parents, so the order of the nodes does not affect the result. A null node gives zeros.
std::vector<int> MTH_CLUSTERING_TREE::CalculOutput(const MTH_CLUSTERING_TREE* node, const MTH_MATRIX& X) {
    const int N = SamplesOf(X);
    std::vector<int> out(static_cast<size_t>(N), node ? 1 : 0);
    const int F = X.IsAllocated() ? X.GetNbRows() : 0;
    // The region is the conjunction of the conditions up the chain of parents.
    for (const MTH_CLUSTERING_TREE* p = node; p != nullptr; p = p->parent.get()) {
        const bool hasUpper = p->upperBound != kNoBound;
        const bool hasLower = p->lowerBound != kNoBound;
        // A node without bounds sets no condition, so its featureIndex is not even looked at.
        if (!hasUpper && !hasLower) continue;
        const bool featureExists = p->featureIndex >= 0 && p->featureIndex < F;
        for (int j = 0; j < N; ++j) {
            // A condition on a feature row that X does not have cannot be met, so the region
            // becomes empty rather than reading outside the matrix.
            if (!featureExists) {
                out[static_cast<size_t>(j)] = 0;
                continue;
            }
            const double v = X.Get(p->featureIndex, j);
            // The comparisons are strict and negated: a NaN fails them and drops out, and a value
            // equal to the threshold belongs to neither child.
            if (hasUpper && !(v < p->upperBound)) out[static_cast<size_t>(j)] = 0;
            if (hasLower && !(v > p->lowerBound)) out[static_cast<size_t>(j)] = 0;
        }
    }
    return out;
}

// Finds the stump with the smallest weighted error over the features of X. It writes the split
// into left (upper bound) and right (lower bound) and returns the error. On unusable input it
// returns 0 with the bounds untouched, so callers must check that both children hold weight before
// they trust the error.
double MTH_CLUSTERING_TREE::DoTraining(const MTH_CLUSTERING_TREE* /*tmpl*/, const MTH_MATRIX& X,
                                       const MTH_MATRIX& Y, const std::vector<double>& w,
                                       const std::shared_ptr<MTH_CLUSTERING_TREE>& parent,
                                       MTH_CLUSTERING_TREE* left, MTH_CLUSTERING_TREE* right) {
    if (left == nullptr || right == nullptr) return 0.0;
    // The parent link first: children of a leaf without samples then describe an empty region.
    if (parent) left->parent = right->parent = parent;
    const int N = SamplesOf(X);
    const int F = X.IsAllocated() ? X.GetNbRows() : 0;
    if (N <= 0 || F <= 0 || !FitsSamples(Y, w, N)) return 0.0;

    std::vector<double> values(static_cast<size_t>(N));
    std::vector<double> indices(static_cast<size_t>(N));
    std::vector<double> groupValues, P, Q;
    // The searches start from infinity, so that any total weight gives a split.
    double bestError = kInfinity;
    int bestFeature = 0;
    int bestGroup = 0;
    std::vector<double> bestValues;
    for (int f = 0; f < F; ++f) {
        for (int j = 0; j < N; ++j) {
            // Refilled for each feature because the sort permutes both arrays; indices leads from
            // a sorted position back to the sample's label and weight.
            values[static_cast<size_t>(j)] = X.Get(f, j);
            indices[static_cast<size_t>(j)] = j;
        }
        SortWithIndices(values, indices);

        // Groups of equal values, with the weights of their positive and other samples.
        groupValues.clear();
        P.clear();
        Q.clear();
        for (int j = 0; j < N; ++j) {
            const double v = values[static_cast<size_t>(j)];
            // Equal values are adjacent after the sort and share one group, so a split cannot fall
            // between samples that the threshold could not tell apart.
            if (j == 0 || v != values[static_cast<size_t>(j - 1)]) {
                groupValues.push_back(v);
                P.push_back(0.0);
                Q.push_back(0.0);
            }
            const int sample = static_cast<int>(indices[static_cast<size_t>(j)]);
            if (LabelAt(Y, sample) > 0.0)
                P.back() += w[static_cast<size_t>(sample)];
            else
                Q.back() += w[static_cast<size_t>(sample)];
        }
        const size_t k = groupValues.size();
        // From here P[g] and Q[g] are the weights at or below group g. Values 1, 2, 3 with labels
        // -1, 1, 1 and unit weights give P = 0, 1, 2 and Q = 1, 1, 1. At g = 0, errA = 0 + 1 - 1 =
        // 0 and errB = 1 + 2 - 0 = 3, so the split after value 1 is perfect.
        std::partial_sum(P.begin(), P.end(), P.begin());
        std::partial_sum(Q.begin(), Q.end(), Q.begin());
        const double TP = P[k - 1];
        const double TQ = Q[k - 1];

        // errA: values above the split called positive; errB: values at or below it.
        double bestA = kInfinity, bestB = kInfinity;
        size_t groupA = 0, groupB = 0;
        for (size_t g = 0; g < k; ++g) {
            const double errA = P[g] + TQ - Q[g];
            const double errB = Q[g] + TP - P[g];
            if (errA < bestA) {
                bestA = errA;
                groupA = g;
            }
            if (errB < bestB) {
                bestB = errB;
                groupB = g;
            }
        }
        const double error = bestB <= bestA ? bestB : bestA;
        const size_t group = bestB <= bestA ? groupB : groupA;
        // Strict comparison: on equal errors the lower feature index stays. The group values are
        // copied because the next feature overwrites groupValues.
        if (error < bestError) {
            bestError = error;
            bestFeature = f;
            bestGroup = static_cast<int>(group);
            bestValues = groupValues;
        }
    }

    left->featureIndex = right->featureIndex = bestFeature;
    if (!bestValues.empty()) {
        const size_t g = static_cast<size_t>(bestGroup);
        // The threshold is the midpoint to the next group, 1.5 between 1 and 2. For the last group
        // next equals g and the threshold is the largest value itself: the right region is then
        // empty, and Train discards such a split.
        const size_t next = std::min(g + 1, bestValues.size() - 1);
        const double threshold = (bestValues[g] + bestValues[next]) * 0.5;
        left->upperBound = threshold;
        right->lowerBound = threshold;
    }
    return bestError;
}

// Grows the tree best first and returns its leaves. The list is empty on unusable input or when
// the first stump leaves one side without weight. Inner nodes are not listed; the parent links of
// the leaves keep them alive.
MTH_CLUSTERING_TREE_LIST MTH_CLUSTERING_TREE::Train(const MTH_CLUSTERING_TREE* tmpl, const MTH_MATRIX& X,
                                                    const MTH_MATRIX& Y, const std::vector<double>& w) {
    MTH_CLUSTERING_TREE_LIST result;
    const int N = SamplesOf(X);
    const int F = X.IsAllocated() ? X.GetNbRows() : 0;
    if (tmpl == nullptr || N <= 0 || F <= 0 || !FitsSamples(Y, w, N)) return result;

    auto left = std::make_shared<MTH_CLUSTERING_TREE>(*tmpl);
    auto right = std::make_shared<MTH_CLUSTERING_TREE>(*tmpl);
    DoTraining(tmpl, X, Y, w, nullptr, left.get(), right.get());
    const LabelSums L = SumsInside(CalculOutput(left.get(), X), Y, w);
    const LabelSums R = SumsInside(CalculOutput(right.get(), X), Y, w);
    if ((R.plus == 0.0 && R.minus == 0.0) || (L.plus == 0.0 && L.minus == 0.0)) return result;

    struct Leaf {
        std::shared_ptr<MTH_CLUSTERING_TREE> node;
        double error = 0.0;
        // A leaf's best split depends on its own samples alone, so it is computed once and each
        // pass trains just the newly added leaves.
        bool evaluated = false;
        // The best split of this leaf, kept until the leaf is split.
        std::shared_ptr<MTH_CLUSTERING_TREE> left, right;
        double leftError = 0.0, rightError = 0.0, gain = 0.0;
    };
    std::vector<Leaf> leaves;
    auto addLeaf = [&leaves](std::shared_ptr<MTH_CLUSTERING_TREE> node, double error) {
        Leaf leaf;
        leaf.node = std::move(node);
        leaf.error = error;
        leaves.push_back(std::move(leaf));
    };
    // A leaf's error is the weight of its minority label, what a majority vote gets wrong.
    const double eL = std::min(L.plus, L.minus);
    const double eR = std::min(R.plus, R.minus);
    // Decreasing order of error, the right child first on equal errors.
    if (eL > eR) {
        addLeaf(left, eL);
        addLeaf(right, eR);
    } else {
        addLeaf(right, eR);
        addLeaf(left, eL);
    }

    // The first split is already made, hence s = 1. Each pass replaces one leaf by two, so
    // maxSplits = 3 gives at most 4 leaves.
    for (int s = 1; s < tmpl->maxSplits; ++s) {
        for (Leaf& leaf : leaves) {
            if (leaf.evaluated) continue;
            leaf.evaluated = true;
            const std::vector<int> mask = CalculOutput(leaf.node.get(), X);
            const int n = static_cast<int>(std::count(mask.begin(), mask.end(), 1));
            // The leaf's samples are packed into columns 0 to n - 1, but the feature rows stay
            // complete, so the featureIndex found on subX is valid for X as well.
            MTH_MATRIX subX(F, n, MTH_TYPE_DOUBLE);
            MTH_MATRIX subY(1, n, MTH_TYPE_DOUBLE);
            std::vector<double> subW;
            subW.reserve(static_cast<size_t>(n));
            for (int j = 0, c = 0; j < N; ++j) {
                if (mask[static_cast<size_t>(j)] != 1) continue;
                for (int f = 0; f < F; ++f) subX.Set(f, c, X.Get(f, j));
                subY.Set(0, c, LabelAt(Y, j));
                subW.push_back(w[static_cast<size_t>(j)]);
                ++c;
            }
            leaf.left = std::make_shared<MTH_CLUSTERING_TREE>(*tmpl);
            leaf.right = std::make_shared<MTH_CLUSTERING_TREE>(*tmpl);
            const double e = DoTraining(tmpl, subX, subY, subW, leaf.node, leaf.left.get(), leaf.right.get());
            const LabelSums cL = SumsInside(CalculOutput(leaf.left.get(), X), Y, w);
            const LabelSums cR = SumsInside(CalculOutput(leaf.right.get(), X), Y, w);
            leaf.leftError = std::min(cL.plus, cL.minus);
            leaf.rightError = std::min(cR.plus, cR.minus);
            // A split with an empty side gets gain 0 and can't be chosen. Otherwise the gain is
            // the error removed: a leaf with error 3 whose best stump has error 1 gains 2.
            const bool separates = cR.plus + cR.minus != 0.0 && cL.plus + cL.minus != 0.0;
            leaf.gain = separates ? leaf.error - e : 0.0;
        }
        size_t bestLeaf = 0;
        double bestGain = -kInfinity;
        for (size_t i = 0; i < leaves.size(); ++i) {
            // On equal gains the earlier leaf wins, so the order of the list decides ties.
            if (leaves[i].gain > bestGain) {
                bestGain = leaves[i].gain;
                bestLeaf = i;
            }
        }
        // No split left that lowers the error (a negative gain is only rounding).
        if (!(bestGain > 0.0)) break;
        // Copied before erase, which destroys the element; the children are then appended as
        // unevaluated leaves.
        Leaf split = leaves[bestLeaf];
        leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(bestLeaf));
        addLeaf(split.left, split.leftError);
        addLeaf(split.right, split.rightError);
    }

    result.reserve(leaves.size());
    for (const Leaf& leaf : leaves) result.push_back(leaf.node);
    return result;
}
