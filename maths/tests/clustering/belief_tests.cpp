// Decisions from credal partitions, plausibilities, combination and discounting.
#include <Maths/mth_clustering.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clustering_test_util.h"

namespace {

// A clustering of C clusters holding one sample per mass row, whose credal partition is the rows
// (as the derived segmentation sets it), declared ready.
void SetMasses(ClusteringProbe& c, const std::vector<std::vector<double>>& rows) {
    // One sample per row keeps the number of samples equal to the rows of the partition; the
    // coordinate is just the row number.
    for (size_t i = 0; i < rows.size(); ++i) c.Add({static_cast<double>(i)});
    std::vector<double> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    // Each row needs nbHypotheses entries, four for two clusters and eight for three. Entry 0 is
    // the empty set and the last one the whole set.
    c.SetCredalPartition(MatrixOf(static_cast<int>(rows.size()), c.nbHypotheses, flat));
    // A failed ASSERT leaves this helper but not the calling test, which would carry on.
    ASSERT_NE(c.GetCredalPartition(), nullptr);
    // Setting a partition does not raise this flag by itself, and the Dempster and discounting
    // calls refuse to work without it.
    c.credalReady = true;
}

// A tolerance of 0.0 asks for exact equality, used where the masses involved are just 0 and 1.
void ExpectRowNear(const MTH_MATRIX& m, int i, const std::vector<double>& expected, double tolerance) {
    ASSERT_TRUE(m.IsAllocated());
    ASSERT_EQ(m.GetNbCols(), static_cast<int>(expected.size()));
    for (size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(m.Get(i, static_cast<int>(j)), expected[j], tolerance) << "row " << i << " column " << j;
}

}  // namespace

TEST(MthBelief, DecisionsByLargestMassAndMembership) {
    ClusteringProbe c(2, 1);
    EXPECT_EQ(c.MaxBeliefDecision(0), -1);  // no partition
    // Row 0 has its largest mass on the empty set, and row 1 ties hypotheses 1 and 2 at 0.4. The
    // tie rule also explains the answer for sample 7: four equal zeros lead to the last
    // hypothesis, 3.
    SetMasses(c, {{0.5, 0.2, 0.2, 0.1}, {0.2, 0.4, 0.4, 0.0}, {0.1, 0.2, 0.3, 0.4}});
    EXPECT_EQ(c.MaxBeliefDecision(0), 0);  // the outlier
    EXPECT_EQ(c.MaxBeliefDecision(1), 2);  // ties go to the later hypothesis
    EXPECT_EQ(c.MaxBeliefDecision(2), 3);
    EXPECT_EQ(c.MaxBeliefDecision(7), 3);  // past the last row every entry reads 0
    EXPECT_DOUBLE_EQ(c.GetBeliefValue(1, 2), 0.4);
    EXPECT_EQ(c.GetBeliefValue(1, 9), 0.0);

    ClusteringProbe k(3, 1);
    k.Add({0.0}, {0.2, 0.5, 0.3});
    k.Add({0.0}, {0.4, 0.2, 0.4});
    EXPECT_EQ(k.MaxMembershipDecision(0), 1);
    EXPECT_EQ(k.MaxMembershipDecision(1), 2);
    // Memberships differ from beliefs here: an index outside the samples gives -1 and not the last
    // cluster.
    EXPECT_EQ(k.MaxMembershipDecision(2), -1);
    EXPECT_EQ(k.MaxMembershipDecision(-1), -1);
}

TEST(MthBelief, PignisticProbabilitiesAndPlausibilitiesOfAGivenPartition) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    // Before any partition is set, both preparations fail and both decisions answer -1.
    EXPECT_FALSE(c.initPignisticPartition());
    EXPECT_FALSE(c.initPlausibilityPartition());
    EXPECT_EQ(c.MaxPignisticDecision(0), -1);
    EXPECT_EQ(c.PignisticDecision(0, 0.1), -1);

    // Set without an evidential run: the lattice is built on demand.
    SetMasses(c, {{0.1, 0.3, 0.2, 0.4}, {1.0, 0.0, 0.0, 0.0}, {0.0, 0.25, 0.25, 0.5}});
    ASSERT_TRUE(c.initPignisticPartition());
    ASSERT_TRUE(c.initPlausibilityPartition());
    const MTH_MATRIX& betP = *c.GetPignisticPartition();
    ASSERT_EQ(betP.GetNbRows(), 3);
    ASSERT_EQ(betP.GetNbCols(), 2);
    // The mass on both clusters is shared equally and the empty set is divided out: (0.3 + 0.4 /
    // 2) / (1 - 0.1) and (0.2 + 0.4 / 2) / (1 - 0.1).
    ExpectRowNear(betP, 0, {0.5 / 0.9, 0.4 / 0.9}, 1e-15);
    // Whole mass on the empty set: no cluster gets support, and nothing is infinite.
    EXPECT_EQ(Row(betP, 1), (std::vector<double>{0.0, 0.0}));
    ExpectRowNear(betP, 2, {0.5, 0.5}, 1e-15);
    // A plausibility adds every mass whose set meets the hypothesis: 0.3 + 0.4 for the first
    // cluster, 0.2 + 0.4 for the second, all but the empty set's 0.1 for both.
    ExpectRowNear(*c.GetPlausibilityPartition(), 0, {0.0, 0.7, 0.6, 0.9}, 1e-15);

    EXPECT_EQ(c.MaxPignisticDecision(0), 0);
    EXPECT_EQ(c.MaxPignisticDecision(2), 1);  // (0.5, 0.5): the later cluster
    EXPECT_EQ(c.MaxPignisticDecision(9), 1);
    // The refused calls at the start must not have opened a dialog either.
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(MthBelief, PignisticDecisionByThreshold) {
    ClusteringProbe c(3, 1);
    // All mass sits on single clusters, so the pignistic probabilities equal the masses 0.4, 0.35
    // and 0.25.
    SetMasses(c, {{0.0, 0.4, 0.35, 0.25, 0.0, 0.0, 0.0, 0.0}});
    ASSERT_TRUE(c.initPignisticPartition());
    // At 0.3 clusters 0 and 1 pass and 1 is expected; at 0.2 all three pass and 2 is expected. At
    // 0.9 none passes, and the answer is the most probable cluster, 0.
    EXPECT_EQ(c.PignisticDecision(0, 0.3), 1);
    EXPECT_EQ(c.PignisticDecision(0, 0.9), 0);
    EXPECT_EQ(c.PignisticDecision(0, 0.2), 2);
    EXPECT_EQ(c.MaxPignisticDecision(0), 0);
}

TEST(MthBelief, ConjunctiveAndDempsterCombinationOfTwoClusters) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    SetMasses(c, {{0.0, 0.6, 0.0, 0.4}, {0.0, 1.0, 0.0, 0.0}});
    const MTH_MATRIX m2 = MatrixOf(2, 4, {0.0, 0.0, 0.5, 0.5, /* total conflict */ 0.0, 0.0, 1.0, 0.0});

    const MTH_MATRIX conj = c.CredalConjFusion(m2);
    // The products are 0.6 * 0.5 = 0.3 on the empty set, where {1} meets {2}, 0.6 * 0.5 = 0.3 on
    // {1}, 0.4 * 0.5 = 0.2 on {2} and 0.4 * 0.5 = 0.2 on both.
    ExpectRowNear(conj, 0, {0.3, 0.3, 0.2, 0.2}, 1e-15);
    ExpectRowNear(conj, 1, {1.0, 0.0, 0.0, 0.0}, 0.0);

    const MTH_MATRIX dempster = c.DempsterFusion(m2);
    // Dempster's rule removes the conflict of 0.3 and divides the rest by 1 - 0.3 = 0.7.
    ExpectRowNear(dempster, 0, {0.0, 0.3 / 0.7, 0.2 / 0.7, 0.2 / 0.7}, 1e-15);
    EXPECT_NEAR(dempster.Get(0, 1), 0.4286, 1e-4);
    EXPECT_NEAR(dempster.Get(0, 2), 0.2857, 1e-4);
    // A sample in total conflict keeps its mass on the empty set instead of dividing by zero.
    ExpectRowNear(dempster, 1, {1.0, 0.0, 0.0, 0.0}, 0.0);

    // Each fusion opens one wait bar, recorded in the order of the calls.
    ASSERT_EQ(recorder.waitBars.size(), 2u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Fusion Conjonctive...");
    EXPECT_EQ(recorder.waitBars[1]->title, "Fusion de Dempster...");
    EXPECT_EQ(StepTexts(*recorder.waitBars[1]), std::vector<std::string>{"0"});
}

TEST(MthBelief, CombinationLandsOnTheCommonClusters) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(3, 1);
    // With three clusters the hypotheses are ordered by size, not as bit patterns: index 0 is the
    // empty set, 1 to 3 the single clusters, 4 to 6 the pairs and 7 the whole set.
    std::vector<double> a(8, 0.0), b(8, 0.0), e(8, 0.0), f(8, 0.0);
    a[4] = 1.0;  // {1, 2}
    b[7] = 1.0;  // {1, 2, 3}
    e[5] = 1.0;  // {1, 3}
    f[6] = 1.0;  // {2, 3}
    SetMasses(c, {a, b});
    std::vector<double> rows = e;
    rows.insert(rows.end(), f.begin(), f.end());
    const MTH_MATRIX conj = c.CredalConjFusion(MatrixOf(2, 8, rows));
    // {1, 2} and {1, 3} share cluster 1, at index 1; the whole set and {2, 3} share the pair, at
    // index 6.
    EXPECT_EQ(Row(conj, 0), (std::vector<double>{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Row(conj, 1), (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(MthBelief, DempsterNeedsAReadyPartitionOfTheRightSize) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    SetMasses(c, {{0.0, 0.6, 0.0, 0.4}});
    // The first matrix has three columns where four are needed, the second has two rows for a
    // single sample.
    EXPECT_FALSE(c.DempsterFusion(MTH_MATRIX(1, 3, MTH_TYPE_DOUBLE)).IsAllocated());
    EXPECT_FALSE(c.DempsterFusion(MTH_MATRIX(2, 4, MTH_TYPE_DOUBLE)).IsAllocated());
    c.credalReady = false;
    EXPECT_FALSE(c.DempsterFusion(MatrixOf(1, 4, {0, 0, 0.5, 0.5})).IsAllocated());
    // The conjunctive rule reads missing entries of a smaller m2 as 0.
    const MTH_MATRIX conj = c.CredalConjFusion(MatrixOf(1, 2, {0.0, 0.5}));
    // Both 0.6 and 0.4 meet {1} with 0.5, so 0.3 + 0.2 lands there. The ready flag is still off,
    // which this rule accepts.
    ExpectRowNear(conj, 0, {0.0, 0.5, 0.0, 0.0}, 1e-15);

    ClusteringProbe none(2, 1);
    EXPECT_FALSE(none.CredalConjFusion(MatrixOf(1, 4, {0, 0, 0.5, 0.5})).IsAllocated());
}

TEST(MthBelief, CombinationStepsTheWindowEveryHundredSamples) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    SetMasses(c, std::vector<std::vector<double>>(250, {0.1, 0.2, 0.3, 0.4}));
    // The partition is combined with itself; the values do not matter here, just the 250 rows,
    // which pass the indices 0, 100 and 200.
    const MTH_MATRIX conj = c.CredalConjFusion(*c.GetCredalPartition());
    ASSERT_EQ(conj.GetNbRows(), 250);
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->maximum, 10);  // 2 steps
    EXPECT_EQ(StepTexts(*recorder.waitBars[0]), (std::vector<std::string>{"0", "100", "200"}));
    // The window must be closed again by the time the result is returned.
    EXPECT_FALSE(recorder.waitBars[0]->alive);
}

TEST(MthBelief, DiscountingMovesMassToTheWholeSet) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ClusteringProbe c(2, 1);
    SetMasses(c, {{0.2, 0.3, 0.1, 0.4}, {0.0, 1.0, 0.0, 0.0}});
    // Both bounds are excluded, and NaN is refused as well. The row read afterwards shows that a
    // refusal changes nothing.
    for (double refused : {1.0, 0.0, -0.5, 1.5, nan}) EXPECT_FALSE(c.WeakenCredalPartition(refused));
    EXPECT_EQ(Row(*c.GetCredalPartition(), 0), (std::vector<double>{0.2, 0.3, 0.1, 0.4}));

    ASSERT_TRUE(c.WeakenCredalPartition(0.5));
    // Every mass is halved and the freed 0.5 goes to the whole set, so its 0.4 becomes 0.2 + 0.5 =
    // 0.7 and the row still adds up to 1.
    ExpectRowNear(*c.GetCredalPartition(), 0, {0.1, 0.15, 0.05, 0.7}, 1e-15);
    ExpectRowNear(*c.GetCredalPartition(), 1, {0.0, 0.5, 0.0, 0.5}, 1e-15);

    // A single row can be discounted in place without touching the partition, if it has exactly
    // one column per hypothesis.
    MTH_MATRIX row = MatrixOf(1, 4, {0.2, 0.3, 0.1, 0.4});
    ASSERT_TRUE(c.WeakenCredalFunction(row, 0.5));
    ExpectRowNear(row, 0, {0.1, 0.15, 0.05, 0.7}, 1e-15);
    MTH_MATRIX wide = MatrixOf(1, 5, {0.2, 0.3, 0.1, 0.4, 0.0});
    EXPECT_FALSE(c.WeakenCredalFunction(wide, 0.5));
    EXPECT_FALSE(c.WeakenCredalFunction(row, 1.0));
    EXPECT_EQ(wide.Get(0, 0), 0.2);

    c.credalReady = false;
    EXPECT_FALSE(c.WeakenCredalPartition(0.5));
}

TEST(MthBelief, SetCredalPartitionNeedsTheObjectsSize) {
    ClusteringProbe c(2, 1);
    c.Add({0.0});
    // Two clusters need four columns, so three are refused, as is an unallocated matrix; the
    // object then holds no partition at all.
    c.SetCredalPartition(MatrixOf(1, 3, {0.2, 0.3, 0.5}));
    EXPECT_EQ(c.GetCredalPartition(), nullptr);
    c.SetCredalPartition(MTH_MATRIX());
    EXPECT_EQ(c.GetCredalPartition(), nullptr);
    MTH_MATRIX m = MatrixOf(1, 4, {0.1, 0.2, 0.3, 0.4});
    c.SetCredalPartition(m);
    ASSERT_NE(c.GetCredalPartition(), nullptr);
    m.Set(0, 0, 9.0);  // the object holds its own copy
    EXPECT_EQ(c.GetCredalPartition()->Get(0, 0), 0.1);
    // A partition set from outside is stored but not declared ready, which is why SetMasses raises
    // the flag itself.
    EXPECT_FALSE(c.credalReady);
}
