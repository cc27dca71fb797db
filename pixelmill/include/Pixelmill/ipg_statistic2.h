// Two-image statistics: the similarity of two images of the same scene, left in Result: mutual
// information (code 100), correlation ratio (101) or the root of the summed squared differences
// (102, the default). The 2D registration minimises -Result of codes 100 and 101 and Result of 102.
//
// Codes 100 and 101 pair the pixels of the region common to both images (the smaller number of
// columns and of rows). An image's grey-level bins are its values from its cached minimum to its
// cached maximum (DCM_DATA::GetMin / GetMax, trusted, not recomputed); only occupied bins count,
// numbered 0, 1, 2, ... in increasing order of value (the compact index). Only values strictly
// below 2^24 take part; values outside the cached range have no bin and are left out. Values are
// stored integers: nothing is divided by the precision.
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>

// The entropies of the last mutual-information run.
struct IPG_MUTUAL_INFO {
    double MutualInformation = 0;            // H1 + H2 - H12
    double NormalisedMutualInformation = 0;  // (H1 + H2) / H12, 0 when H12 is 0
    double JointEntropy = 0;                 // H12
    double EntropyIn = 0;                    // H1
    double EntropySecond = 0;                // H2
};

class IPG_STATISTIC2 : public IPG_TWO_INPUTS_NO_OUTPUT {
  public:
    // ImaIn the first image, InSecond the second, code 102, no record. The mask (third form) is
    // used by code 102 only.
    IPG_STATISTIC2(DCM_STRUCT* first, DCM_STRUCT* second);
    IPG_STATISTIC2(DCM_STRUCT* first, DCM_STRUCT* second, DCM_STRUCT* roi);
    // A fresh base (no images, code 0) with its own copy of the source's record (none when the
    // source has none).
    IPG_STATISTIC2(const IPG_STATISTIC2& other);
    IPG_STATISTIC2& operator=(const IPG_STATISTIC2&) = delete;
    ~IPG_STATISTIC2();

    // Code 102.
    void SetDefaultParameters() { Tools = 102; }
    // Runs code 100, 101 or 102 and returns the measure's outcome; 0 for any other code.
    [[nodiscard]] int Apply();

    // 100: Result = H1 + H2 - H12 over the pairs whose two values both have a bin; the record
    // (created on first use, kept) filled. Result -1 and false for a missing image, a cached
    // minimum not below the cached maximum, or an image without any value in a bin.
    [[nodiscard]] bool ComputeMutualInformation();
    // 101: Result = 1 - E / V, V the variance of the second image's compact index over the pairs
    // of two binned values and E the mean of its conditional variances given the first image's bin.
    // The bins of each image count its own values independently of the other's; the compact index
    // stands for the grey value (the rank among the occupied values, not the value). Result -1 and
    // false as code 100, and when V is 0 (a single second-image bin among the pairs).
    [[nodiscard]] bool ComputeCorrelationRatio();
    // 102: Result = sqrt of the summed (g1 - g2)^2 over all pixels, a pixel taking part when both
    // values are at most 2^24 and, with a mask, the mask holds the marker there. False with Result
    // unchanged for images of different sizes or without pixels.
    [[nodiscard]] bool ComputeLeastSquared();

    // The record of the last code 100 run (null before); the object keeps it.
    const IPG_MUTUAL_INFO* GetInfoMut() const { return InfoMut.get(); }

  private:
    std::unique_ptr<IPG_MUTUAL_INFO> InfoMut;
};
