// Helpers of the clustering tests: a derived class that reaches the fields as the volume
// segmentation does, and builders of samples and seeded blobs.
#pragma once

#include <Maths/mth_clustering.h>
#include <StdForms/std_recording_handler.h>

#include <random>
#include <string>
#include <vector>

class ClusteringProbe : public MTH_CLUSTERING {
  public:
    ClusteringProbe(int C, int d) : MTH_CLUSTERING(C, d) {}
    explicit ClusteringProbe(const MTH_CLUSTERING& source) : MTH_CLUSTERING(source) {}

    using MTH_CLUSTERING::alpha;
    using MTH_CLUSTERING::cardH;
    using MTH_CLUSTERING::centroids;
    using MTH_CLUSTERING::centroidsInitialised;
    using MTH_CLUSTERING::credalPartition;
    using MTH_CLUSTERING::credalReady;
    using MTH_CLUSTERING::delta;
    using MTH_CLUSTERING::hypotheses;
    using MTH_CLUSTERING::hypothesesCenters;
    using MTH_CLUSTERING::hypothesesCenterVectors;
    using MTH_CLUSTERING::intersectionTable;
    using MTH_CLUSTERING::iterationsCount;
    using MTH_CLUSTERING::nbHypotheses;
    using MTH_CLUSTERING::outlierDistance;
    using MTH_CLUSTERING::pignisticPartition;
    using MTH_CLUSTERING::plausibilityPartition;
    using MTH_CLUSTERING::regulationValue;
    using MTH_CLUSTERING::tolerance;

    // Adds a sample with the given values and memberships (C zeros when none are given).
    void Add(const std::vector<double>& values, std::vector<double> memberships = {}) {
        if (memberships.empty()) memberships.assign(static_cast<size_t>(GetClustersCount()), 0.0);
        EXPECT_TRUE(
            AddSample(MTH_CLUSTERING_SAMPLE(values.data(), static_cast<int>(values.size()),
                                            memberships.data(), static_cast<int>(memberships.size()))));
    }
    void Seed(int k, const std::vector<double>& values) {
        InitialiseCentroid(k, values.data(), static_cast<int>(values.size()));
    }
    std::vector<double> Centroid(int k) const {
        std::vector<double> v;
        for (int q = 0; q < GetDimensionsCount(); ++q)
            v.push_back(centroids[static_cast<size_t>(k)].Get(q, 0));
        return v;
    }
};

// A matrix of rows x cols doubles from row-major values.
inline MTH_MATRIX MatrixOf(int rows, int cols, const std::vector<double>& values) {
    MTH_MATRIX m(rows, cols, MTH_TYPE_DOUBLE);
    m.SetVector(values.data(), static_cast<int>(values.size()));
    return m;
}

// Row i of a matrix.
inline std::vector<double> Row(const MTH_MATRIX& m, int i) {
    std::vector<double> row;
    for (int j = 0; j < m.GetNbCols(); ++j) row.push_back(m.Get(i, j));
    return row;
}

// Two 2-D Gaussian blobs of n points each (spread 0.5) around (0, 0) and (6, 6), from a fixed seed;
// the first n points belong to the first blob.
inline std::vector<std::vector<double>> TwoBlobs(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<std::vector<double>> points;
    for (int blob = 0; blob < 2; ++blob) {
        for (int i = 0; i < n; ++i)
            points.push_back({6.0 * blob + noise(generator), 6.0 * blob + noise(generator)});
    }
    return points;
}

// The texts a progress window was stepped with (the first action is the window's initial text).
inline std::vector<std::string> StepTexts(const StdRecordingDialogHandler::WaitBar& bar) {
    if (bar.actions.empty()) return {};
    return std::vector<std::string>(bar.actions.begin() + 1, bar.actions.end());
}
