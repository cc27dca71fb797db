// Evidential c-means and the hypothesis lattice.
#include <Maths/mth_clustering.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clustering_test_util.h"

namespace {

using Hypotheses = std::vector<std::vector<int>>;

// A clustering of C clusters in one dimension whose evidential structures are built by a run
// without passes.
void BuildLattice(ClusteringProbe& c, const std::vector<double>& centroids) {
    // A run refuses a clustering that has no sample, so one is added; its value plays no part in
    // the hypotheses or their centres.
    c.Add({0.0});
    for (size_t k = 0; k < centroids.size(); ++k) c.Seed(static_cast<int>(k), {centroids[k]});
    // With zero passes the run sets up the hypotheses, their centres and the intersection table,
    // then returns before any mass or centroid is computed. The centres therefore come straight
    // from the seeds.
    c.SetIterationsCount(0);
    // ASSERT_EQ returns from the function that holds it, which is why this helper must return
    // void.
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
}

}  // namespace

TEST(MthEvidential, TwoClusterLatticeAndARunWithoutPasses) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    BuildLattice(c, {0.0, 4.0});
    // Two clusters give 2^2 = 4 hypotheses. Clusters are numbered from 1 inside a hypothesis,
    // which leaves 0 free as the placeholder that stands for the empty set at index 0.
    EXPECT_EQ(c.GetHypotheses(), (Hypotheses{{0}, {1}, {2}, {1, 2}}));
    // The placeholder counts as size 0 although its vector holds one element, so these sizes can't
    // be replaced by the length of each vector.
    EXPECT_EQ(c.GetCardH(), (std::vector<int>{0, 1, 1, 2}));
    ASSERT_NE(c.intersectionTable, nullptr);
    EXPECT_EQ(c.intersectionTable->GetType(), MTH_TYPE_FLOAT);
    // Cell (i, j) holds the number of items hypotheses i and j share, filled only for j >= i. Row
    // 0 starts with 1 because {0} shares its placeholder with itself.
    EXPECT_EQ(Row(*c.intersectionTable, 0), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(Row(*c.intersectionTable, 1), (std::vector<double>{-1, 1, 0, 1}));
    EXPECT_EQ(Row(*c.intersectionTable, 2), (std::vector<double>{-1, -1, 1, 1}));
    EXPECT_EQ(Row(*c.intersectionTable, 3), (std::vector<double>{-1, -1, -1, 2}));

    // Centres: row 0 zero, singletons on their centroid, the pair at the midpoint.
    ASSERT_NE(c.GethypothesesCenters(), nullptr);
    EXPECT_EQ(Row(*c.GethypothesesCenters(), 0), std::vector<double>{0.0});
    EXPECT_EQ(Row(*c.GethypothesesCenters(), 2), std::vector<double>{4.0});
    EXPECT_EQ(Row(*c.GethypothesesCenters(), 3), std::vector<double>{2.0});
    ASSERT_EQ(c.hypothesesCenterVectors.size(), 4u);
    // The same centres are also kept as one vector per hypothesis: (0 + 4) / 2 = 2 for the pair,
    // as in row 3 of the matrix.
    EXPECT_EQ(c.hypothesesCenterVectors[3].Get(0, 0), 2.0);

    // No pass: no mass computed (a defined zero partition), nothing declared ready.
    ASSERT_NE(c.GetCredalPartition(), nullptr);
    EXPECT_EQ(Row(*c.GetCredalPartition(), 0), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_FALSE(c.credalReady);
    // The wait bar is opened even when there is no pass to report, and it is closed by the time
    // the run returns.
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Evidential Fuzzy C-Means en cours...");
    EXPECT_FALSE(recorder.waitBars[0]->alive);
    EXPECT_TRUE(StepTexts(*recorder.waitBars[0]).empty());
}

TEST(MthEvidential, HypothesisOperationsOnThreeClusters) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(3, 1);
    BuildLattice(c, {0.0, 3.0, 9.0});
    // Hypotheses are ordered by size, then lexicographically. The indices used below rely on it: 4
    // is {1, 2}, 5 is {1, 3}, 6 is {2, 3} and 7 is the full set.
    EXPECT_EQ(c.GetHypotheses(), (Hypotheses{{0}, {1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}}));
    EXPECT_EQ(c.GetCardH(), (std::vector<int>{0, 1, 1, 1, 2, 2, 2, 3}));

    struct Find {
        std::vector<int> clusters;
        int expected;
    };
    // The lookup depends on the order of the items: {1, 3} is found at 5 but {3, 1} gives -1, as
    // do an empty list and an unknown cluster.
    for (const Find& f : {Find{{1, 3}, 5}, Find{{2, 3}, 6}, Find{{1, 2, 3}, 7}, Find{{3, 1}, -1},
                          Find{{0}, 0}, Find{{}, -1}, Find{{4}, -1}})
        EXPECT_EQ(c.findHypothese(f.clusters), f.expected);

    std::vector<int> out;
    EXPECT_EQ(c.HypotheseIntersection(4, 5, out), 1);
    EXPECT_EQ(out, std::vector<int>{1});
    // Emptying the vector keeps the first result, {1}, out of the next comparison however the call
    // fills it.
    out.clear();
    EXPECT_EQ(c.HypotheseIntersection(7, 6, out), 2);
    EXPECT_EQ(out, (std::vector<int>{2, 3}));
    EXPECT_EQ(c.HypotheseIntersection(7, 6), 2);
    EXPECT_EQ(c.HypotheseIntersection(0, 0), 1);  // both hold the placeholder
    EXPECT_EQ(c.HypotheseIntersection(1, 6), 0);
    // Index 8 is one past the last hypothesis. It gives 0, the same answer as two disjoint
    // hypotheses, so the count alone doesn't reveal a bad index.
    EXPECT_EQ(c.HypotheseIntersection(8, 1), 0);  // outside the lattice

    // Clusters are passed here counted from 0, while the hypotheses store them from 1. Cluster 0
    // is item 1, absent from {2, 3}; cluster 2 is item 3, which is present.
    EXPECT_FALSE(c.BelongsToHypothese(6, 0));
    EXPECT_TRUE(c.BelongsToHypothese(6, 2));
    EXPECT_TRUE(c.BelongsToHypothese(7, 0, 2));
    // With two clusters both must belong: {1, 3} holds cluster 0 but not cluster 1.
    EXPECT_FALSE(c.BelongsToHypothese(5, 0, 1));
    EXPECT_FALSE(c.BelongsToHypothese(-1, 0));
    // Shifting -1 by one would give item 0, which hypothesis 0 does contain, so a negative cluster
    // has to be rejected rather than looked up.
    EXPECT_FALSE(c.BelongsToHypothese(0, -1));  // the placeholder is no cluster

    // The table agrees with the intersections, -1 below the diagonal.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(c.intersectionTable->Get(i, j), j >= i ? c.HypotheseIntersection(i, j) : -1.0);
    }
    // A centre is the plain mean of its centroids: (0 + 3 + 9) / 3 = 4 for the full set and (0 +
    // 9) / 2 = 4.5 for {1, 3}.
    EXPECT_DOUBLE_EQ(c.GethypothesesCenters()->Get(7, 0), 4.0);
    EXPECT_DOUBLE_EQ(c.GethypothesesCenters()->Get(5, 0), 4.5);
}

TEST(MthEvidential, MassesOfOneSampleFollowDistancesSizesAndOutlierDistance) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    c.Add({1.0});
    c.Seed(0, {0.0});
    c.Seed(1, {4.0});
    // alpha 0, beta 2; delta 5 makes the outlier distance 5 x mean(1, 3) = 10.
    c.SetParams(0.0, 2.0, 5.0);
    c.SetIterationsCount(1);
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
    // Only the distances to the single clusters, 1 and 3, enter the mean. The distance to the
    // pair's centre, also 1, is left out.
    EXPECT_DOUBLE_EQ(c.outlierDistance, 10.0);
    // Terms 1, 1/9, 1 and 1/100 for the outlier, each divided by their sum 2.1211...
    const double sum = 1.0 + 1.0 / 9.0 + 1.0 + 0.01;
    // The terms are inverse squared distances: 1/1 and 1/9 for the centroids, 1/1 for the pair
    // centred on 2, and 1/10^2 for the outlier. With alpha 0 the pair isn't penalised for its
    // size, so it gets the same mass as the first cluster.
    const MTH_MATRIX& m = *c.GetCredalPartition();
    EXPECT_NEAR(m.Get(0, 1), 1.0 / sum, 1e-15);
    EXPECT_NEAR(m.Get(0, 1), 0.47145, 1e-5);
    EXPECT_NEAR(m.Get(0, 2), 0.05238, 1e-5);
    EXPECT_NEAR(m.Get(0, 3), 0.47145, 1e-5);
    EXPECT_NEAR(m.Get(0, 0), 0.00471, 1e-5);
    EXPECT_NEAR(m.Get(0, 0) + m.Get(0, 1) + m.Get(0, 2) + m.Get(0, 3), 1.0, 1e-15);
    // Passes are reported from 0, so a single pass leaves the one text "0".
    EXPECT_EQ(StepTexts(*recorder.waitBars.at(0)), std::vector<std::string>{"0"});
}

// An inverse squared distance has no finite value at distance 0, so a sample lying exactly on a
// centre needs its own case: mass 1 there and exactly 0 elsewhere, the outlier column included.
TEST(MthEvidential, SampleOnAHypothesisCentreTakesItsWholeMass) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    c.Add({0.0});  // on centroid 0
    c.Add({2.0});  // on the centre of {1, 2}
    c.Add({1.0});
    c.Seed(0, {0.0});
    c.Seed(1, {4.0});
    c.SetIterationsCount(1);
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
    const MTH_MATRIX& m = *c.GetCredalPartition();
    EXPECT_EQ(Row(m, 0), (std::vector<double>{0.0, 1.0, 0.0, 0.0}));
    EXPECT_EQ(Row(m, 1), (std::vector<double>{0.0, 0.0, 0.0, 1.0}));
    // The sample at 1 lies on none of the centres 0, 4 and 2, so its mass is shared and no column
    // reaches 0 or 1.
    for (double v : Row(m, 2)) EXPECT_TRUE(v > 0.0 && v < 1.0);
}

TEST(MthEvidential, ConvergenceRecordsThePassesAndReadiness) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    for (double x : {-1.0, 0.0, 1.0, 9.0, 10.0, 11.0}) c.Add({x});
    c.Seed(0, {1.0});
    c.Seed(1, {8.0});
    // Any displacement is below the tolerance: one centroid update, then the run stops.
    c.SetTolerance(1e9);
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
    // On convergence the run overwrites the iteration setting with the number of centroid updates
    // made, and that number then limits the next run.
    EXPECT_EQ(c.GetIterationsCount(), 1);
    EXPECT_TRUE(c.credalReady);
    // Two passes are reported for one recorded update, because the run stops during the second.
    EXPECT_EQ(StepTexts(*recorder.waitBars.at(0)), (std::vector<std::string>{"0", "1"}));

    // A later run rebuilds the structures and is limited to the recorded count.
    c.SetTolerance(0.0);
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
    EXPECT_EQ(StepTexts(*recorder.waitBars.at(1)).size(), 1u);
    // Still 4 and not 8: the second run replaces the hypotheses of the first instead of adding to
    // them.
    EXPECT_EQ(c.GetHypotheses().size(), 4u);
}

TEST(MthEvidential, RecoversTwoSeparatedBlobsAndFlagsAnOutlier) {
    StdRecordingDialogHandler recorder;
    const auto points = TwoBlobs(25, 3);
    ClusteringProbe c(2, 2);
    for (const auto& p : points) c.Add(p);
    c.Add({3.0, 40.0});  // far from both blobs
    // Each seed starts nearer to one blob, which settles which cluster index ends on which blob.
    // Swapping the seeds would swap the centroids and decisions expected below.
    c.Seed(0, {2.0, 1.0});
    c.Seed(1, {4.0, 5.0});
    c.SetIterationsCount(100);
    ASSERT_EQ(c.ApplyEvidentialFuzzyCMeanClustering(), 1.0);
    EXPECT_TRUE(c.credalReady);
    // A count below the limit of 100 shows that the tolerance ended the run.
    EXPECT_LT(c.GetIterationsCount(), 100);

    const std::vector<double> c0 = c.Centroid(0), c1 = c.Centroid(1);
    EXPECT_NEAR(c0[0], 0.0, 0.5);
    EXPECT_NEAR(c0[1], 0.0, 0.5);
    EXPECT_NEAR(c1[0], 6.0, 0.5);
    EXPECT_NEAR(c1[1], 6.0, 0.5);

    // The pignistic partition is built from the credal one, so it has to come after the run and
    // before the decisions that read it.
    ASSERT_TRUE(c.initPignisticPartition());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(c.MaxPignisticDecision(i), i < 25 ? 0 : 1) << "sample " << i;
    // This 0 is the index of the empty hypothesis, not cluster 0: the point (3, 40) is in fact
    // closer to the blob near (6, 6), which is cluster 1.
    EXPECT_EQ(c.MaxBeliefDecision(50), 0);
    const MTH_MATRIX& m = *c.GetCredalPartition();
    for (int i = 0; i < c.GetSamplesCount(); ++i) {
        double sum = 0.0;
        for (int h = 0; h < 4; ++h) sum += m.Get(i, h);
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(MthEvidential, DistancesToHypothesesAndTheirIndexChecks) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 2);
    c.Add({1.0, 1.0});
    c.Seed(0, {1.0, 5.0});
    c.Seed(1, {5.0, 1.0});
    // Before any run there is no centre to measure from.
    EXPECT_EQ(c.GetSampleDistanceToHypothese(0, 1), MTH_CLUSTERING_NO_DISTANCE);
    c.SetIterationsCount(0);
    c.ApplyEvidentialFuzzyCMeanClustering();
    // Drops what was recorded up to here, so that the later check for no messages covers only the
    // valid distance calls.
    recorder.Clear();

    EXPECT_DOUBLE_EQ(c.GetSampleDistanceToHypothese(0, 1), 4.0);
    EXPECT_DOUBLE_EQ(c.GetSampleDistanceToHypothese(0, 3), std::sqrt(8.0));  // centre (3, 3)
    MTH_MATRIX identity(2, 2, MTH_TYPE_DOUBLE);
    identity.SetIdentity();
    // The Mahalanobis form returns the squared value: from (1, 1) to (3, 3) the identity gives 2^2
    // + 2^2 = 8, with no square root taken.
    EXPECT_DOUBLE_EQ(c.GetSampleMahalanobisDistanceToHypothese(0, 3, identity), 8.0);
    EXPECT_TRUE(recorder.messages.empty());

    const char* sample =
        "MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'échantillon hors limite!";
    const char* hypothesis =
        "MTH_CLUSTERING::GetSampleDistanceToHypothese : Indice de l'hypothese hors limite!";
    struct Case {
        int i, h;
        const char* message;
    };
    // Index 1 is one past the single sample and 4 is one past the last hypothesis. Both distance
    // functions report the same text, so each case leaves two identical messages.
    for (const Case& t : {Case{1, 0, sample}, Case{0, 4, hypothesis}, Case{-1, 0, sample}}) {
        recorder.Clear();
        EXPECT_EQ(c.GetSampleDistanceToHypothese(t.i, t.h), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_EQ(c.GetSampleMahalanobisDistanceToHypothese(t.i, t.h, identity), MTH_CLUSTERING_NO_DISTANCE);
        ASSERT_EQ(recorder.messages.size(), 2u);
        EXPECT_EQ(recorder.messages[0].text, t.message);
        EXPECT_EQ(recorder.messages[1].text, t.message);
    }
}

TEST(MthEvidential, RunsThatCannotStart) {
    StdRecordingDialogHandler recorder;
    {
        ClusteringProbe empty(2, 1);
        // A refused run returns the no-distance constant, where a completed one returns 1.0.
        EXPECT_EQ(empty.ApplyEvidentialFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_TRUE(empty.GetHypotheses().empty());
        EXPECT_EQ(empty.GetCredalPartition(), nullptr);
    }
    {
        // Too many clusters for the hypothesis tables: refused with the hypotheses message.
        ClusteringProbe many(13, 1);
        // Thirteen clusters would need 2^13 = 8192 hypotheses.
        many.Add({1.0}, std::vector<double>(13, 0.0));
        EXPECT_EQ(many.ApplyEvidentialFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_TRUE(recorder.HasMessage("MTH_CLUSTERING:: Erreur de creation des hypotheses!"));
        EXPECT_EQ(many.GetCredalPartition(), nullptr);
    }
    // The recorder spans both blocks, so this shows that each refusal comes before a wait bar is
    // opened.
    EXPECT_TRUE(recorder.waitBars.empty());
}

TEST(MthEvidential, CopyOfACredalPartitionOwnsItsStructures) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe source(2, 1);
    for (double x : {0.0, 1.0, 9.0}) source.Add({x});
    source.Seed(0, {0.5});
    source.Seed(1, {8.0});
    source.SetIterationsCount(3);
    source.ApplyEvidentialFuzzyCMeanClustering();
    ASSERT_NE(source.GetCredalPartition(), nullptr);

    ClusteringProbe copy(source);
    EXPECT_TRUE(copy.credalReady);
    EXPECT_EQ(copy.nbHypotheses, 4);
    EXPECT_EQ(copy.GetHypotheses(), source.GetHypotheses());
    EXPECT_EQ(copy.GetCardH(), source.GetCardH());
    ASSERT_NE(copy.GetCredalPartition(), nullptr);
    ASSERT_NE(copy.GethypothesesCenters(), nullptr);
    EXPECT_NE(copy.GetCredalPartition(), source.GetCredalPartition());
    const double mass = source.GetCredalPartition()->Get(0, 1);
    // Different matrix addresses don't prove separate storage, so the source is overwritten. 42
    // can't be a mass, nor a centre of samples between 0 and 9, so finding it in the copy would
    // mean shared data.
    source.GetCredalPartition()->Set(0, 1, 42.0);
    source.GethypothesesCenters()->Set(2, 0, 42.0);
    EXPECT_EQ(copy.GetCredalPartition()->Get(0, 1), mass);
    EXPECT_NE(copy.GethypothesesCenters()->Get(2, 0), 42.0);
    // The copy can still draw decisions from its own partition.
    EXPECT_TRUE(copy.initPignisticPartition());
    EXPECT_TRUE(copy.initPlausibilityPartition());
}
