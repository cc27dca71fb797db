// The decision-tree weak learner and the boosting of its leaves.
#include <Maths/mth_clustering_adaboost.h>
#include <Maths/mth_clustering_tree.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kNoBound = MTH_CLUSTERING_TREE::kNoBound;

// Features x samples from rows of feature values.
MTH_MATRIX Data(const std::vector<std::vector<double>>& features) {
    const int F = static_cast<int>(features.size());
    const int N = static_cast<int>(features[0].size());
    MTH_MATRIX X(F, N, MTH_TYPE_DOUBLE);
    for (int f = 0; f < F; ++f) {
        for (int j = 0; j < N; ++j) X.Set(f, j, features[static_cast<size_t>(f)][static_cast<size_t>(j)]);
    }
    return X;
}

MTH_MATRIX Labels(const std::vector<double>& y) {
    return Data({y});
}

std::vector<double> Uniform(size_t n) {
    return std::vector<double>(n, 1.0 / static_cast<double>(n));
}

struct Stump {
    MTH_CLUSTERING_TREE left{3}, right{3};
    double error = 0.0;
};

Stump TrainStump(const MTH_MATRIX& X, const std::vector<double>& y) {
    Stump s;
    const MTH_CLUSTERING_TREE tmpl(3);
    s.error =
        MTH_CLUSTERING_TREE::DoTraining(&tmpl, X, Labels(y), Uniform(y.size()), nullptr, &s.left, &s.right);
    return s;
}

// For every sample, the number of leaves whose region holds it.
std::vector<int> Coverage(const MTH_CLUSTERING_TREE_LIST& leaves, const MTH_MATRIX& X) {
    std::vector<int> count(static_cast<size_t>(X.GetNbCols()), 0);
    for (const auto& leaf : leaves) {
        const std::vector<int> out = MTH_CLUSTERING_TREE::CalculOutput(leaf.get(), X);
        for (size_t j = 0; j < count.size(); ++j) count[j] += out[j];
    }
    return count;
}

}  // namespace

// ---- the weak learner ----

TEST(MthClusteringTree, StumpThresholdsAndErrors) {
    struct Case {
        std::vector<double> values, labels;
        double threshold, error;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {-1, -1, 1, 1}, 2.5, 0.0},  // values above the split are positive
        {{1, 2, 3, 4}, {1, 1, -1, -1}, 2.5, 0.0},  // values at or below it are positive
        {{1, 1, 2}, {1, -1, -1}, 1.5, 1.0 / 3.0},  // equal values are never separated
        {{4, 1, 3, 2}, {1, -1, 1, -1}, 2.5, 0.0},  // order of the samples does not matter
        {{1, 2, 3, 4}, {1, 1, 1, 1}, 4.0, 0.0},    // nothing to separate: split after the last value
    };
    for (const Case& t : cases) {
        const Stump s = TrainStump(Data({t.values}), t.labels);
        EXPECT_DOUBLE_EQ(s.error, t.error);
        EXPECT_EQ(s.left.featureIndex, 0);
        EXPECT_EQ(s.left.upperBound, t.threshold);
        EXPECT_EQ(s.left.lowerBound, kNoBound);
        EXPECT_EQ(s.right.lowerBound, t.threshold);
        EXPECT_EQ(s.right.upperBound, kNoBound);
        EXPECT_EQ(s.left.parent, nullptr);
    }
}

TEST(MthClusteringTree, StumpChoosesTheBestFeatureAndTheLowestOnTies) {
    const std::vector<double> y = {-1, -1, 1, 1};
    // Both features separate the labels: the first one wins.
    Stump s = TrainStump(Data({{1, 2, 3, 4}, {10, 20, 30, 40}}), y);
    EXPECT_EQ(s.left.featureIndex, 0);
    EXPECT_EQ(s.right.featureIndex, 0);
    // Only the second one does.
    s = TrainStump(Data({{1, 3, 2, 4}, {10, 20, 30, 40}}), y);
    EXPECT_EQ(s.left.featureIndex, 1);
    EXPECT_EQ(s.left.upperBound, 25.0);
    EXPECT_DOUBLE_EQ(s.error, 0.0);
}

TEST(MthClusteringTree, RegionsFollowTheChainOfParents) {
    // Samples (feature 0, feature 1).
    const MTH_MATRIX X = Data({{1.0, 2.0, 2.0, 3.0, 2.5, 1.0}, {-1.0, 1.0, 0.0, 1.0, 1.0, std::nan("")}});
    auto split = std::make_shared<MTH_CLUSTERING_TREE>(3);
    split->featureIndex = 0;
    split->upperBound = 2.5;
    MTH_CLUSTERING_TREE refined(3);
    refined.parent = split;
    refined.featureIndex = 1;
    refined.lowerBound = 0.0;
    // Feature 0 below 2.5 and feature 1 above 0.0; values on a threshold and NaN are outside.
    EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(split.get(), X), (std::vector<int>{1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(&refined, X), (std::vector<int>{0, 1, 0, 0, 0, 0}));

    const MTH_CLUSTERING_TREE unbounded(3);
    EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(&unbounded, X), std::vector<int>(6, 1));
    // A bounded feature the data does not have holds no sample.
    MTH_CLUSTERING_TREE missing(3);
    missing.featureIndex = 5;
    missing.upperBound = 100.0;
    EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(&missing, X), std::vector<int>(6, 0));
}

TEST(MthClusteringTree, TrainGrowsTheLeafOfLargestGainUntilNothingIsGained) {
    // The split at 2.5 leaves (3, 4, 5 | 6) mixed on the right; one more split makes every leaf pure.
    const MTH_MATRIX X = Data({{1, 2, 3, 4, 5, 6}});
    const MTH_MATRIX Y = Labels({-1, -1, 1, 1, 1, -1});
    const std::vector<double> w = Uniform(6);
    struct Case {
        int maxSplits;
        size_t leaves;
    };
    for (const Case& t : {Case{1, 2}, Case{2, 3}, Case{3, 3}, Case{6, 3}}) {
        SCOPED_TRACE(t.maxSplits);
        const MTH_CLUSTERING_TREE tmpl(t.maxSplits);
        const MTH_CLUSTERING_TREE_LIST leaves = MTH_CLUSTERING_TREE::Train(&tmpl, X, Y, w);
        ASSERT_EQ(leaves.size(), t.leaves);
        // The leaves divide the samples between them.
        EXPECT_EQ(Coverage(leaves, X), std::vector<int>(6, 1));
        if (t.maxSplits == 1) {
            // The mixed right child, larger error, comes first.
            EXPECT_EQ(leaves[0]->lowerBound, 2.5);
            EXPECT_EQ(leaves[1]->upperBound, 2.5);
            continue;
        }
        // The pure left child stays; the right one is replaced by its two children (5.5).
        EXPECT_EQ(leaves[0]->upperBound, 2.5);
        EXPECT_EQ(leaves[1]->upperBound, 5.5);
        EXPECT_EQ(leaves[1]->parent->lowerBound, 2.5);
        EXPECT_EQ(leaves[2]->lowerBound, 5.5);
        EXPECT_EQ(leaves[2]->parent, leaves[1]->parent);
        EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(leaves[1].get(), X),
                  (std::vector<int>{0, 0, 1, 1, 1, 0}));
    }
}

TEST(MthClusteringTree, TrainSeparatingNothingGivesNoLeaves) {
    const MTH_CLUSTERING_TREE tmpl(3);
    EXPECT_TRUE(
        MTH_CLUSTERING_TREE::Train(&tmpl, Data({{1, 2, 3, 4}}), Labels({1, 1, 1, 1}), Uniform(4)).empty());
    // Labels or weights that do not fit the data give no tree.
    EXPECT_TRUE(MTH_CLUSTERING_TREE::Train(&tmpl, Data({{1, 2, 3, 4}}), Labels({1, -1}), Uniform(4)).empty());
    EXPECT_TRUE(
        MTH_CLUSTERING_TREE::Train(&tmpl, Data({{1, 2, 3, 4}}), Labels({1, 1, -1, -1}), Uniform(3)).empty());
    EXPECT_TRUE(MTH_CLUSTERING_TREE::Train(&tmpl, MTH_MATRIX(), Labels({1}), Uniform(1)).empty());
}

TEST(MthClusteringTree, LeavesKeepTheirSharedAncestorsAlive) {
    const MTH_MATRIX X = Data({{1, 2, 3, 4, 5, 6}});
    const MTH_CLUSTERING_TREE tmpl(3);
    MTH_CLUSTERING_TREE_LIST leaves =
        MTH_CLUSTERING_TREE::Train(&tmpl, X, Labels({-1, -1, 1, 1, 1, -1}), Uniform(6));
    ASSERT_GE(leaves.size(), 3u);
    // Keep one deep leaf, drop the rest in any order: its chain stays valid and every node is
    // released exactly once (the sanitizers check both).
    std::shared_ptr<MTH_CLUSTERING_TREE> kept;
    for (const auto& leaf : leaves) {
        if (leaf->parent) kept = leaf;
    }
    ASSERT_NE(kept, nullptr);
    const std::vector<int> before = MTH_CLUSTERING_TREE::CalculOutput(kept.get(), X);
    leaves.clear();
    EXPECT_EQ(MTH_CLUSTERING_TREE::CalculOutput(kept.get(), X), before);
    const MTH_CLUSTERING_TREE copy(*kept);
    EXPECT_EQ(copy.parent, kept->parent);
}

// ---- boosting ----

TEST(MthAdaBoost, GentleOnASeparableFeature) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX X = Data({{1, 2, 3, 4}});
    const MTH_MATRIX Y = Labels({-1, -1, 1, 1});
    const MTH_CLUSTERING_TREE tmpl(2);
    MTH_CLUSTERING_ADABOOST boost(&X, &Y, 1, &tmpl);
    EXPECT_FALSE(boost.IsTrained());
    const std::vector<double> F = boost.GentleAdaBoostClustering({}, nullptr, {});
    EXPECT_EQ(F, (std::vector<double>{-1, -1, 1, 1}));
    // The two pure leaves of the split at 2.5, the right one first.
    EXPECT_EQ(boost.GetCoefficients(), (std::vector<double>{1.0, -1.0}));
    ASSERT_EQ(boost.GetLearners().size(), 2u);
    EXPECT_EQ(boost.GetLearners()[0]->lowerBound, 2.5);
    EXPECT_EQ(boost.Classify(X), F);
    EXPECT_EQ(boost.Classify(Data({{0.0, 2.5, 10.0}})), (std::vector<double>{-1, 0, 1}));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(MthAdaBoost, LeafCoefficientsOfTheThreeVariants) {
    StdRecordingDialogHandler recorder;
    // One stump: values 1..4 hold 3 positives and 1 negative (W+ 0.3, W- 0.1), 5..10 only
    // negatives (W+ 0, W- 0.6); the mixed leaf has the larger error and comes first.
    const MTH_MATRIX X = Data({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    const MTH_MATRIX Y = Labels({1, -1, 1, 1, -1, -1, -1, -1, -1, -1});
    const MTH_CLUSTERING_TREE tmpl(1);
    const double eps = 2.2204e-16;  // not the full machine epsilon: the pure leaf shows the difference
    struct Case {
        const char* name;
        std::vector<double> (MTH_CLUSTERING_ADABOOST::*train)(std::vector<double>,
                                                              const MTH_CLUSTERING_TREE_LIST*,
                                                              std::vector<double>);
        double mixed, pure;
    };
    const Case cases[] = {
        {"real", &MTH_CLUSTERING_ADABOOST::RealAdaBoostClustering, 0.5 * std::log((0.3 + eps) / (0.1 + eps)),
         0.5 * std::log(eps / (0.6 + eps))},
        {"gentle", &MTH_CLUSTERING_ADABOOST::GentleAdaBoostClustering, 0.5, -1.0},
        // Uniform weights: the normalised inverse weights equal the weights.
        {"modest", &MTH_CLUSTERING_ADABOOST::ModestAdaBoostClustering, 0.7 * 0.3 - 0.9 * 0.1,
         -(1.0 - 0.6) * 0.6},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        MTH_CLUSTERING_ADABOOST boost(&X, &Y, 1, &tmpl);
        const std::vector<double> F = (boost.*t.train)({}, nullptr, {});
        ASSERT_EQ(boost.GetCoefficients().size(), 2u);
        EXPECT_NEAR(boost.GetCoefficients()[0], t.mixed, 1e-12);
        EXPECT_NEAR(boost.GetCoefficients()[1], t.pure, 1e-12);
        ASSERT_EQ(F.size(), 10u);
        EXPECT_NEAR(F[0], t.mixed, 1e-12);
        EXPECT_NEAR(F[9], t.pure, 1e-12);
    }
}

TEST(MthAdaBoost, ContinuingEqualsTrainingLonger) {
    StdRecordingDialogHandler recorder;
    std::mt19937 generator(17);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> f0, f1, y;
    for (int j = 0; j < 60; ++j) {
        const double label = j % 2 == 0 ? 1.0 : -1.0;
        f0.push_back(label + noise(generator));
        f1.push_back(0.5 * label + noise(generator));
        y.push_back(label);
    }
    const MTH_MATRIX X = Data({f0, f1});
    const MTH_MATRIX Y = Labels(y);
    const MTH_CLUSTERING_TREE tmpl(3);

    MTH_CLUSTERING_ADABOOST longer(&X, &Y, 4, &tmpl);
    const std::vector<double> expected = longer.RealAdaBoostClustering({}, nullptr, {});

    MTH_CLUSTERING_ADABOOST first(&X, &Y, 2, &tmpl);
    const std::vector<double> F2 = first.RealAdaBoostClustering({}, nullptr, {});
    MTH_CLUSTERING_ADABOOST second(&X, &Y, 2, &tmpl);
    const MTH_CLUSTERING_TREE_LIST learners = first.GetLearners();
    // No scores given: they are recomputed from the learners before the first iteration.
    const std::vector<double> F4 = second.RealAdaBoostClustering(first.GetCoefficients(), &learners, {});
    ASSERT_EQ(F4.size(), expected.size());
    for (size_t j = 0; j < F4.size(); ++j) EXPECT_NEAR(F4[j], expected[j], 1e-12);
    EXPECT_EQ(second.GetLearners().size(), longer.GetLearners().size());
    const std::vector<double> classified = second.Classify(X);
    for (size_t j = 0; j < F4.size(); ++j) EXPECT_NEAR(classified[j], F4[j], 1e-12);

    // Boosting fits the training data well.
    int wrong = 0;
    for (size_t j = 0; j < y.size(); ++j) wrong += (F4[j] > 0.0) != (y[j] > 0.0);
    EXPECT_LE(wrong, 6);

    // Continuing with zero iterations returns the learners' own scores.
    MTH_CLUSTERING_ADABOOST none(&X, &Y, 0, &tmpl);
    const std::vector<double> same = none.GentleAdaBoostClustering(first.GetCoefficients(), &learners, {});
    for (size_t j = 0; j < same.size(); ++j) EXPECT_NEAR(same[j], F2[j], 1e-12);
}

TEST(MthAdaBoost, StartingAfreshDropsTheGivenScoresAndTheOldLearners) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX X = Data({{1, 2, 3, 4}});
    const MTH_MATRIX Y = Labels({-1, -1, 1, 1});
    const MTH_CLUSTERING_TREE tmpl(1);
    MTH_CLUSTERING_ADABOOST boost(&X, &Y, 1, &tmpl);
    boost.GentleAdaBoostClustering({}, nullptr, {});
    const std::vector<double> F = boost.GentleAdaBoostClustering({5.0}, nullptr, {7.0, 7.0, 7.0, 7.0});
    EXPECT_EQ(F, (std::vector<double>{-1, -1, 1, 1}));
    EXPECT_EQ(boost.GetLearners().size(), 2u);
    EXPECT_EQ(boost.GetCoefficients().size(), 2u);
}

TEST(MthAdaBoost, ClassifyBeforeTrainingAndUnfitData) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX X = Data({{1, 2, 3, 4}});
    const MTH_MATRIX shortLabels = Labels({-1, 1});
    const MTH_CLUSTERING_TREE tmpl(2);
    MTH_CLUSTERING_ADABOOST boost(&X, &shortLabels, 3, &tmpl);
    EXPECT_TRUE(boost.Classify(X).empty());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "L'apprentissage n'a pas été fait!");
    EXPECT_EQ(recorder.messages[0].caption, "Information");

    EXPECT_TRUE(boost.ModestAdaBoostClustering({}, nullptr, {}).empty());
    EXPECT_FALSE(boost.IsTrained());
    MTH_CLUSTERING_ADABOOST noData(nullptr, &shortLabels, 3, &tmpl);
    EXPECT_TRUE(noData.RealAdaBoostClustering({}, nullptr, {}).empty());

    // A tree that separates nothing adds no learner: the scores stay zero, and the trained
    // classifier scores new data as zero.
    const MTH_MATRIX same = Labels({1, 1, 1, 1});
    MTH_CLUSTERING_ADABOOST flat(&X, &same, 3, &tmpl);
    EXPECT_EQ(flat.GentleAdaBoostClustering({}, nullptr, {}), std::vector<double>(4, 0.0));
    EXPECT_TRUE(flat.IsTrained());
    EXPECT_EQ(flat.Classify(X), std::vector<double>(4, 0.0));
}
