// Samples, the clustering object, its distances, fuzzy c-means and k-means.
#include <Maths/mth_clustering.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "clustering_test_util.h"

namespace {

// Checked against the Euclidean, Mahalanobis and sample-to-sample distances, so the tests expect
// all three to report this one text, prefix included.
const char* const kSampleIndex =
    "MTH_CLUSTERING::GetSampleDistanceToCentroid : Indice de l'échantillon hors limite!";
// Compared as a whole string, so it must match the library's text letter for letter. GetCentroid
// is expected to report it too, although the prefix names another method.
const char* const kClusterIndex =
    "MTH_CLUSTERING::GetSampleDistanceToCentroid : Indice du cluste hors limite!";

// Both counts come from the vectors' sizes, so a test can build a sample that does not fit its
// clustering. The vectors die on return, so callers rely on the sample holding its own copy of the
// values.
MTH_CLUSTERING_SAMPLE Sample(std::vector<double> values, std::vector<double> memberships) {
    return MTH_CLUSTERING_SAMPLE(values.data(), static_cast<int>(values.size()), memberships.data(),
                                 static_cast<int>(memberships.size()));
}

// Labels (largest membership) of the samples of a clustering.
std::vector<int> Labels(const MTH_CLUSTERING& c) {
    // Entry i belongs to sample i, so the order in which the samples were added is kept and
    // SplitsInHalves can compare by position.
    std::vector<int> labels;
    for (int i = 0; i < c.GetSamplesCount(); ++i) labels.push_back(c.MaxMembershipDecision(i));
    return labels;
}

// True when the first half of the labels is one cluster and the second half the other one.
bool SplitsInHalves(const std::vector<int>& labels) {
    // Cluster numbers are arbitrary, so each label is compared with the first one of its own half:
    // {1, 1, 0, 0} passes with n = 2. The list must not be empty, since labels[0] is read at the
    // end.
    const size_t n = labels.size() / 2;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] != labels[i < n ? 0 : n]) return false;
    }
    // Without this, {0, 0, 0, 0} would pass, as each half is uniform on its own.
    return labels[0] != labels[n];
}

}  // namespace

TEST(MthClustering, NewObjectHasDefaultsZeroCentroidsAndNoEvidentialStructures) {
    ClusteringProbe c(3, 2);
    EXPECT_EQ(c.GetClustersCount(), 3);
    EXPECT_EQ(c.GetDimensionsCount(), 2);
    EXPECT_EQ(c.GetSamplesCount(), 0);
    // One hypothesis per subset of the clusters: 2^3 = 8.
    EXPECT_EQ(c.nbHypotheses, 8);
    ASSERT_EQ(c.GetCentroids().size(), 3u);
    for (const MTH_MATRIX& centroid : c.GetCentroids()) {
        ASSERT_EQ(centroid.GetNbRows(), 2);
        ASSERT_EQ(centroid.GetNbCols(), 1);
        EXPECT_EQ(centroid.Get(0, 0), 0.0);
        EXPECT_EQ(centroid.Get(1, 0), 0.0);
    }
    EXPECT_DOUBLE_EQ(c.tolerance, 0.001);
    EXPECT_EQ(c.GetIterationsCount(), 20);
    EXPECT_DOUBLE_EQ(c.regulationValue, 2.0);
    EXPECT_DOUBLE_EQ(c.alpha, 2.0);
    EXPECT_DOUBLE_EQ(c.delta, 2.0);
    EXPECT_DOUBLE_EQ(c.outlierDistance, 1e6);
    EXPECT_FALSE(c.centroidsInitialised);
    EXPECT_FALSE(c.credalReady);
    EXPECT_EQ(c.GetCredalPartition(), nullptr);
    EXPECT_EQ(c.GetPignisticPartition(), nullptr);
    EXPECT_EQ(c.GetPlausibilityPartition(), nullptr);
    EXPECT_EQ(c.GethypothesesCenters(), nullptr);
    EXPECT_EQ(c.intersectionTable, nullptr);
    EXPECT_TRUE(c.GetHypotheses().empty());
    EXPECT_TRUE(c.GetCardH().empty());

    // Counts that 2^C cannot hold leave no hypotheses, and the evidential run refuses.
    ClusteringProbe many(40, 1);
    EXPECT_EQ(many.nbHypotheses, 0);
    // The centroid list follows the cluster count alone, so it is still built in full when there
    // are no hypotheses.
    EXPECT_EQ(many.GetCentroids().size(), 40u);
}

TEST(MthClustering, AddSampleChecksMembershipsAndDimensions) {
    struct Case {
        int memberships;
        int parameters;
        bool evidential;
        const char* message;  // nullptr: accepted
    };
    // The clustering below has 3 clusters and 2 dimensions. A plain sample therefore needs 3
    // memberships, an evidential one 2^3 = 8 masses, and both need 2 parameters. The dimension
    // message keeps the AddSample prefix on the evidential path as well.
    const Case cases[] = {
        {3, 2, false, nullptr},
        {2, 2, false, "MTH_CLUSTERING::AddSample : le nombre de Clusters est incompatible!"},
        {3, 4, false, "MTH_CLUSTERING::AddSample : le nombre de dimensions est incompatible!"},
        {8, 2, true, nullptr},
        {3, 2, true,
         "MTH_CLUSTERING::AddEvidentialSample : la masse mi() associée à l'echantillon est incompatible!"},
        {8, 3, true, "MTH_CLUSTERING::AddSample : le nombre de dimensions est incompatible!"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message()
                     << t.memberships << " memberships, " << t.parameters << " parameters");
        // Created anew for each case, so that the message of one refused sample is not counted in
        // the next case.
        StdRecordingDialogHandler recorder;
        MTH_CLUSTERING c(3, 2);
        const MTH_CLUSTERING_SAMPLE s = Sample(std::vector<double>(static_cast<size_t>(t.parameters), 1.0),
                                               std::vector<double>(static_cast<size_t>(t.memberships), 0.0));
        const bool added = t.evidential ? c.AddEvidentialSample(s) : c.AddSample(s);
        EXPECT_EQ(added, t.message == nullptr);
        // A refused sample must leave the list as it was, not only return false.
        EXPECT_EQ(c.GetSamplesCount(), t.message == nullptr ? 1 : 0);
        if (t.message) {
            // This has to be an ASSERT: the lines after it index the first message, which would be
            // out of range if none was recorded.
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].text, t.message);
            EXPECT_EQ(recorder.messages[0].kind, mtInformation);
            EXPECT_EQ(recorder.messages[0].caption, "Information");
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

TEST(MthClustering, SamplesAreCopiedAndTheirAccessorsStayInRange) {
    MTH_CLUSTERING c(2, 2);
    MTH_CLUSTERING_SAMPLE s = Sample({1.0, 2.0}, {0.25, 0.75});
    // Set before the sample is added, so that the label of 0 read from the held copy further down
    // shows that it was not carried over.
    s.SetLabel(7);
    ASSERT_TRUE(c.AddSample(s));
    const double changed[] = {9.0, 9.0, 9.0};
    // Three values are offered to a sample of two parameters; the third is dropped.
    s.ChangeParameters(changed, 3);
    // A count of 1 replaces the first membership only, so the second keeps its 0.75.
    s.ChangeMembership(changed, 1);
    EXPECT_EQ(s.GetParameter(0), 9.0);
    EXPECT_EQ(s.GetParametersCount(), 2);  // the count never changes
    EXPECT_EQ(s.GetMembership(0), 9.0);
    EXPECT_EQ(s.GetMembership(1), 0.75);

    // This points at the clustering's own sample, so the writes made through it below change the
    // clustering. It still shows the values from before the changes to s.
    MTH_CLUSTERING_SAMPLE* held = c.GetSample(0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetParameter(0), 1.0);
    EXPECT_EQ(held->GetParameter(1), 2.0);
    EXPECT_EQ(held->GetMembership(0), 0.25);
    EXPECT_EQ(held->GetLabel(), 0);  // labels are the caller's and are not carried by copies
    EXPECT_EQ(c.GetSample(1), nullptr);
    EXPECT_EQ(c.GetSample(-1), nullptr);

    // Reading outside the range gives 0.0 without failing, while writing there returns false and
    // changes nothing.
    EXPECT_EQ(held->GetParameter(2), 0.0);
    EXPECT_EQ(held->GetMembership(-1), 0.0);
    EXPECT_FALSE(held->SetMembership(2, 1.0));
    EXPECT_TRUE(held->SetMembership(1, 0.5));
    EXPECT_EQ(held->GetMembership(1), 0.5);

    // A null array counts as empty whatever length is given with it, and a negative length becomes
    // 0.
    const MTH_CLUSTERING_SAMPLE absent(nullptr, 3, nullptr, -1);
    EXPECT_EQ(absent.GetParametersCount(), 0);
    EXPECT_EQ(absent.GetMembershipsCount(), 0);
}

TEST(MthClustering, InitialiseCentroidAndGetCentroid) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(3, 2);
    const double values[] = {5.0, 6.0, 7.0};
    // With two dimensions only the first two of the three values are used.
    c.InitialiseCentroid(1, values, 3);
    EXPECT_EQ(c.Centroid(1), (std::vector<double>{5.0, 6.0}));
    EXPECT_TRUE(c.centroidsInitialised);

    ClusteringProbe other(3, 2);
    // Index 4 does not exist among 3 clusters, so no centroid is written, yet the seeding flag is
    // set all the same and no exception or return value tells the caller.
    other.InitialiseCentroid(4, values, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(other.Centroid(k), (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(other.centroidsInitialised);

    // Fewer values than dimensions: the rest keep their value.
    c.InitialiseCentroid(1, values + 2, 1);
    // values + 2 points at 7.0, which replaces the first coordinate; 6.0 remains from the earlier
    // call.
    EXPECT_EQ(c.Centroid(1), (std::vector<double>{7.0, 6.0}));

    // The address is that of the list element itself, not of a copy.
    EXPECT_EQ(c.GetCentroid(1), &c.GetCentroids()[1]);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(c.GetCentroid(3), nullptr);
    EXPECT_EQ(c.GetCentroid(-1), nullptr);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].text, kClusterIndex);
}

TEST(MthClustering, SetParamsFallsBackPerValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double alpha, beta, delta;
        double expectAlpha, expectBeta, expectDelta;
    };
    // Each value is judged on its own: alpha may be 0 but not negative, beta must be above 1
    // (1.0001 is kept, 1.0 is not), and delta must be above 0. A refused value or NaN becomes 2.0
    // and leaves the other two untouched.
    const Case cases[] = {
        {0.0, 1.0, 0.0, 0.0, 2.0, 2.0},
        {-1.0, 3.0, 0.5, 2.0, 3.0, 0.5},
        {nan, nan, nan, 2.0, 2.0, 2.0},
        {1.5, 1.0001, 7.0, 1.5, 1.0001, 7.0},
    };
    for (const Case& t : cases) {
        ClusteringProbe c(2, 1);
        c.SetParams(t.alpha, t.beta, t.delta);
        EXPECT_EQ(c.alpha, t.expectAlpha);
        EXPECT_EQ(c.regulationValue, t.expectBeta);
        EXPECT_EQ(c.delta, t.expectDelta);
    }
    ClusteringProbe c(2, 1);
    // The value is already 2.0 here, so this shows only that 1.0 is not taken over.
    c.SetRegulationValue(1.0);
    EXPECT_EQ(c.regulationValue, 2.0);
    c.SetRegulationValue(1.5);
    EXPECT_EQ(c.regulationValue, 1.5);
    // Unlike SetParams, which puts the default in place of NaN, this setter keeps the current
    // value.
    c.SetRegulationValue(nan);
    EXPECT_EQ(c.regulationValue, 1.5);
}

TEST(MthClustering, DistancesAndTheirIndexChecks) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 2);
    c.Add({1.0, 2.0});
    c.Add({4.0, 6.0});
    // Centroid 0 is left at the origin, so sample 0 at (1, 2) lies sqrt(1 + 4) from it. Its
    // difference to centroid 1 is (3, -4), which gives 5.
    c.Seed(1, {-2.0, 6.0});
    EXPECT_DOUBLE_EQ(c.GetSampleDistanceToSample(0, 1), 5.0);
    EXPECT_DOUBLE_EQ(c.GetSampleDistanceToCentroid(0, 0), std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(c.GetSampleDistanceToCentroid(0, 1), 5.0);

    MTH_MATRIX identity(2, 2, MTH_TYPE_DOUBLE);
    identity.SetIdentity();
    // The quadratic form is returned without a square root: 9 + 16 = 25, where the Euclidean
    // distance above is 5.
    EXPECT_DOUBLE_EQ(c.GetSampleMahalanobisDistanceToCentroid(0, 1, identity), 25.0);
    const MTH_MATRIX weights = MatrixOf(2, 2, {2.0, 1.0, 1.0, 3.0});
    // D = (3, -4): 2*9 + 2*(3*-4) + 3*16 = 42.
    EXPECT_DOUBLE_EQ(c.GetSampleMahalanobisDistanceToCentroid(0, 1, weights), 42.0);
    EXPECT_TRUE(recorder.messages.empty());
    // A form of the wrong size measures nothing.
    EXPECT_EQ(c.GetSampleMahalanobisDistanceToCentroid(0, 1, MTH_MATRIX(3, 3, MTH_TYPE_DOUBLE)),
              MTH_CLUSTERING_NO_DISTANCE);

    struct Case {
        int i, k;
        const char* message;
    };
    // With two samples and two clusters, 2 is the first index past the end. Each of the two calls
    // below must report its own message, hence the count of 2 after each Clear.
    for (const Case& t : {Case{2, 0, kSampleIndex}, Case{-1, 0, kSampleIndex}, Case{0, 2, kClusterIndex}}) {
        recorder.Clear();
        EXPECT_EQ(c.GetSampleDistanceToCentroid(t.i, t.k), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_EQ(c.GetSampleMahalanobisDistanceToCentroid(t.i, t.k, identity), MTH_CLUSTERING_NO_DISTANCE);
        ASSERT_EQ(recorder.messages.size(), 2u);
        EXPECT_EQ(recorder.messages[0].text, t.message);
        EXPECT_EQ(recorder.messages[1].text, t.message);
    }
    // Either position can hold the bad index, and both report the sample text.
    for (auto [i, j] : {std::pair{-1, 0}, std::pair{0, 2}}) {
        recorder.Clear();
        EXPECT_EQ(c.GetSampleDistanceToSample(i, j), 3.4028234663852886e38);
        EXPECT_TRUE(recorder.HasMessage(kSampleIndex));
    }
}

TEST(MthClustering, CopyHoldsItsOwnSamplesDefaultsAndNoCentroids) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe source(2, 1);
    source.Add({1.0}, {1.0, 0.0});
    source.Add({3.0}, {0.0, 1.0});
    // Tolerance, parameters and a seed are all moved off their defaults, so that the checks on the
    // copy can tell a reset value from a copied one.
    source.SetTolerance(0.5);
    source.SetParams(1.0, 3.0, 4.0);
    source.Seed(0, {1.0});

    ClusteringProbe copy(source);
    EXPECT_EQ(copy.GetSamplesCount(), 2);
    // The source is changed only after the copy was made; the copy must still read 1.0.
    source.GetSample(0)->ChangeParameters(std::vector<double>{8.0}.data(), 1);
    EXPECT_EQ(copy.GetSample(0)->GetParameter(0), 1.0);
    EXPECT_NE(copy.GetSample(0), source.GetSample(0));

    EXPECT_DOUBLE_EQ(copy.tolerance, 0.001);
    EXPECT_DOUBLE_EQ(copy.regulationValue, 2.0);
    EXPECT_DOUBLE_EQ(copy.alpha, 2.0);
    EXPECT_DOUBLE_EQ(copy.delta, 2.0);
    EXPECT_FALSE(copy.centroidsInitialised);
    EXPECT_FALSE(copy.credalReady);
    EXPECT_EQ(copy.nbHypotheses, 4);
    EXPECT_EQ(copy.GetCredalPartition(), nullptr);

    // No centroids: the methods that need them refuse rather than read past the list.
    EXPECT_TRUE(copy.GetCentroids().empty());
    EXPECT_EQ(copy.GetCentroid(0), nullptr);
    EXPECT_EQ(copy.ApplyFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
    EXPECT_EQ(copy.ApplyKMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
    EXPECT_EQ(copy.ApplyEvidentialFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
    EXPECT_EQ(copy.GetSampleDistanceToCentroid(0, 0), MTH_CLUSTERING_NO_DISTANCE);
    // The refusals above happen before a progress window is opened.
    EXPECT_TRUE(recorder.waitBars.empty());
}

// ---- fuzzy c-means ----

TEST(MthFuzzyCMeans, MembershipsFromSeededCentroidsAndSamplesOnACentroid) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    c.Add({1.0}, {0.5, 0.5});  // distances 1 and 3
    c.Add({0.0}, {0.5, 0.5});  // on centroid 0
    c.Add({4.0}, {0.5, 0.5});  // on centroid 1
    c.Seed(0, {0.0});
    c.Seed(1, {4.0});
    // A single pass makes the expected memberships computable by hand from the seeded centroids.
    c.SetIterationsCount(1);
    const double change = c.ApplyFuzzyCMeanClustering();

    // With the default exponent of 2 the weights go by inverse squared distance: 1 / (1 + (1/3)^2)
    // = 0.9, and 0.1 for the farther centroid.
    EXPECT_DOUBLE_EQ(c.GetSample(0)->GetMembership(0), 0.9);
    EXPECT_DOUBLE_EQ(c.GetSample(0)->GetMembership(1), 0.1);
    // A sample on a centroid belongs to it wholly.
    EXPECT_EQ(c.GetSample(1)->GetMembership(0), 1.0);
    EXPECT_EQ(c.GetSample(1)->GetMembership(1), 0.0);
    EXPECT_EQ(c.GetSample(2)->GetMembership(0), 0.0);
    EXPECT_EQ(c.GetSample(2)->GetMembership(1), 1.0);
    // The result is the largest change of a single membership, not a sum: sample 0 moves by 0.4,
    // the two samples on centroids by 0.5.
    EXPECT_DOUBLE_EQ(change, 0.5);
    // The seeded centroids were used as they are.
    EXPECT_EQ(c.Centroid(0), std::vector<double>{0.0});

    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Fuzzy C Means en cours...");
    EXPECT_EQ(StepTexts(*recorder.waitBars[0]), std::vector<std::string>{"Evolution du delta : 0.500000"});
    // The window must be closed by the time the call returns; the recorder keeps its record for
    // inspection.
    EXPECT_FALSE(recorder.waitBars[0]->alive);
}

TEST(MthFuzzyCMeans, SampleOnTwoCoincidingCentroidsSharesItsMembership) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(3, 1);
    c.Add({2.0}, {0.0, 0.0, 0.0});
    c.Seed(0, {2.0});
    c.Seed(1, {5.0});
    c.Seed(2, {2.0});
    c.SetIterationsCount(1);
    c.ApplyFuzzyCMeanClustering();
    // Two distances are zero, where the inverse-distance formula would divide by zero. The
    // membership is split evenly between those centroids, 1/2 each, and the third gets nothing.
    EXPECT_EQ(c.GetSample(0)->GetMembership(0), 0.5);
    EXPECT_EQ(c.GetSample(0)->GetMembership(1), 0.0);
    EXPECT_EQ(c.GetSample(0)->GetMembership(2), 0.5);
}

TEST(MthFuzzyCMeans, StoppingRules) {
    StdRecordingDialogHandler recorder;
    {
        // No pass at all: the window is shown and removed.
        ClusteringProbe c(2, 1);
        c.Add({1.0}, {0.5, 0.5});
        c.SetIterationsCount(0);
        // Without a pass there is no change to report, so the caller gets the same value as from a
        // refused run.
        EXPECT_EQ(c.ApplyFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
        ASSERT_EQ(recorder.waitBars.size(), 1u);
        EXPECT_FALSE(recorder.waitBars[0]->alive);
        EXPECT_TRUE(StepTexts(*recorder.waitBars[0]).empty());
    }
    {
        // A tolerance above every change: the second pass sees the first one's change and stops.
        recorder.Clear();
        ClusteringProbe c(2, 1);
        c.Add({1.0}, {0.9, 0.1});
        c.Add({5.0}, {0.2, 0.8});
        c.SetTolerance(10.0);
        c.ApplyFuzzyCMeanClustering();
        ASSERT_EQ(recorder.waitBars.size(), 1u);
        // Only the first pass steps the window, although the default would allow 20.
        EXPECT_EQ(StepTexts(*recorder.waitBars[0]).size(), 1u);
    }
    {
        // Nothing to cluster: no window.
        recorder.Clear();
        ClusteringProbe c(2, 1);
        EXPECT_EQ(c.ApplyFuzzyCMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_EQ(c.ApplyKMeanClustering(), MTH_CLUSTERING_NO_DISTANCE);
        EXPECT_TRUE(recorder.waitBars.empty());
    }
}

// Random starting memberships (fixed seed) for n samples and C clusters, each row summing to 1.
static std::vector<std::vector<double>> RandomMemberships(size_t n, int C, unsigned seed) {
    std::mt19937 generator(seed);
    // The lower limit of 0.05 keeps every sum above zero for the division below.
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    std::vector<std::vector<double>> rows(n);
    for (auto& row : rows) {
        double sum = 0.0;
        // emplace_back returns a reference to the new element, so the value is stored and summed
        // in one step.
        for (int k = 0; k < C; ++k) sum += row.emplace_back(uniform(generator));
        for (double& v : row) v /= sum;
    }
    return rows;
}

TEST(MthFuzzyCMeans, RecoversTwoSeparatedBlobs) {
    StdRecordingDialogHandler recorder;
    const auto points = TwoBlobs(25, 11);
    const auto memberships = RandomMemberships(points.size(), 2, 5);
    ClusteringProbe c(2, 2);
    for (size_t i = 0; i < points.size(); ++i) c.Add(points[i], memberships[i]);
    c.SetIterationsCount(100);
    const double change = c.ApplyFuzzyCMeanClustering();
    // The change is within the default tolerance, so the run settled rather than merely using up
    // its 100 passes.
    EXPECT_LE(change, 0.001);

    const std::vector<int> labels = Labels(c);
    EXPECT_TRUE(SplitsInHalves(labels));
    for (int blob = 0; blob < 2; ++blob) {
        // Which cluster gets which blob depends on the starting memberships, so the centroid is
        // looked up through the label of the blob's first sample, 0 or 25.
        const std::vector<double> centre = c.Centroid(labels[blob == 0 ? 0 : 25]);
        // The mean of 25 points with spread 0.5 varies by about 0.5 / 5 = 0.1, so 0.4 leaves ample
        // room.
        EXPECT_NEAR(centre[0], 6.0 * blob, 0.4);
        EXPECT_NEAR(centre[1], 6.0 * blob, 0.4);
    }
    for (int i = 0; i < c.GetSamplesCount(); ++i) {
        const MTH_CLUSTERING_SAMPLE& s = *c.GetSample(i);
        EXPECT_NEAR(s.GetMembership(0) + s.GetMembership(1), 1.0, 1e-12);
    }
}

// ---- k-means ----

TEST(MthKMeans, NearestCentroidTiesAndChangeCounts) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(2, 1);
    c.Add({1.0}, {0.0, 1.0});  // halfway: goes to cluster 0, a change
    c.Add({3.0}, {0.0, 1.0});  // already in cluster 1 with membership 1: not a change
    c.Add({-1.0}, {0.3, 0.7});
    c.Seed(0, {0.0});
    c.Seed(1, {2.0});
    c.SetIterationsCount(1);
    // The count is of samples, not memberships: samples 0 and 2 move to cluster 0, sample 1 stays.
    EXPECT_EQ(c.ApplyKMeanClustering(), 2.0);
    EXPECT_EQ(c.GetSample(0)->GetMembership(0), 1.0);
    EXPECT_EQ(c.GetSample(0)->GetMembership(1), 0.0);
    EXPECT_EQ(c.GetSample(1)->GetMembership(1), 1.0);
    EXPECT_EQ(c.GetSample(2)->GetMembership(0), 1.0);
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "K Means en cours...");
    EXPECT_EQ(StepTexts(*recorder.waitBars[0]),
              std::vector<std::string>{"Nombre de changements de configuration : 2"});

    // The seeding flag stays set, so a later call again starts from the centroids as they are; it
    // changes nothing and stops after that pass.
    c.SetIterationsCount(10);
    EXPECT_EQ(c.ApplyKMeanClustering(), 0.0);
    EXPECT_EQ(StepTexts(*recorder.waitBars[1]).size(), 1u);
    // Recomputed from its only member, this centroid would have moved to 3.0, so 2.0 shows that
    // the seeds were used again.
    EXPECT_EQ(c.Centroid(1), std::vector<double>{2.0});
}

TEST(MthKMeans, ZeroMembershipsWithoutSeedsAndNoPass) {
    StdRecordingDialogHandler recorder;
    ClusteringProbe c(3, 1);
    c.Add({1.0}, {0.0, 0.0, 0.0});
    c.Add({-4.0}, {0.0, 0.0, 0.0});
    c.SetIterationsCount(1);
    c.ApplyKMeanClustering();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.MaxMembershipDecision(i), 0);  // every centroid is zero
    // Zero memberships give a cluster no weight to average with; its centroid must stay at zero
    // instead of becoming NaN.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.Centroid(k), std::vector<double>{0.0});

    c.SetIterationsCount(0);
    // No pass ran, so the result must not look like the 0.0 of a settled run.
    EXPECT_EQ(c.ApplyKMeanClustering(), 2147483647.0);
}

TEST(MthKMeans, RecoversTwoSeparatedBlobs) {
    StdRecordingDialogHandler recorder;
    const auto points = TwoBlobs(25, 23);
    const auto memberships = RandomMemberships(points.size(), 2, 9);
    ClusteringProbe c(2, 2);
    for (size_t i = 0; i < points.size(); ++i) c.Add(points[i], memberships[i]);
    // Zero changes means that the assignment settled within the default number of iterations.
    EXPECT_EQ(c.ApplyKMeanClustering(), 0.0);
    const std::vector<int> labels = Labels(c);
    EXPECT_TRUE(SplitsInHalves(labels));
    // One coordinate of each blob is enough here, as the split itself is checked above.
    EXPECT_NEAR(c.Centroid(labels[0])[0], 0.0, 0.4);
    EXPECT_NEAR(c.Centroid(labels[25])[1], 6.0, 0.4);
}
