// Markov random-field segmentation: a two-class label field (object +1, background -1) refined
// by iterated conditional modes (code 1001: the neighbourhood prior and the fit of the grey
// values to the volume's grey-level modes) or by Gibbs sampling (code 1000: the prior alone).
//
// Conventions:
// - The block of a voxel is the 3 x 3 x 3 set around it, per axis c - 1 .. c + 1, 0 .. 1 at
//   coordinate 0 and c - 1 .. c at the last coordinate; positions outside read label and value 0.
// - A run stops when at most 0.7 % of the voxels changed label in a sweep, and after 200 sweeps
//   at the latest.
// - The object keeps pointers to the caller's volumes, labels and modes; it frees none of them.
#pragma once

#include <Voxelmill/vpg_processing.h>

#include <cstdint>

class VPG_MARKOV_SEGMENTATION : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // The most sweeps one run makes.
    static constexpr int MaxSweeps = 200;

    // An object without modes: Apply gives false.
    VPG_MARKOV_SEGMENTATION() = default;
    // Input grey values, output label volume (the input's sizes), N initial labels copied into
    // the output, n modes of three doubles each (weight, mean, deviation). The object mode is the
    // mode nearest (by ((m - mean) / deviation)^2, the later on ties) the mean m of the 5 x 5 x 5
    // cube at the volume's centre. Stream 0 of the uniform generator is seeded from the clock.
    // Without volumes of equal sizes, labels or modes, or with a deviation <= 0, nothing is
    // written and Apply gives false.
    VPG_MARKOV_SEGMENTATION(VOL_STRUCT* input, VOL_STRUCT* output, short* labels, double* modes, int n);

    // Stores the pointer and copies the labels into the output of a valid object.
    void SetInitialLabel(short* labels);
    // Store the count or the pointer only; the mode fields are not recomputed.
    void SetNrGauss(const int n) { NbModes = n; }
    void SetParamGauss(double* p) { Modes = p; }
    // Seeds stream 0 of the uniform generator with seed instead of the clock.
    void SetRandomSeed(long seed);

    // 1000: GibbsSampling; 1001: OptimiseByICM; other codes false.
    [[nodiscard]] bool Apply();
    // Redraws every label from its neighbourhood alone (p = e^(bV) / (e^(bV) + e^(-bV)), b = 0.25);
    // the sweep that changes at most 0.7 % of the labels is dropped. False for an object that
    // cannot run.
    [[nodiscard]] bool GibbsSampling();
    // Sets every label to the better scored of +1 and -1 (ratio of strictly more than 0.5 for +1),
    // all scores of a sweep reading the previous sweep's labels. False for an object that cannot
    // run.
    [[nodiscard]] bool OptimiseByICM();
    int GetNbrOfIterations() const { return NbrOfIterations; }

    // 28 x the mean label of the block truncated toward zero: 28, -28 or 0 for labels +-1.
    int SumV(int x, int y, int z) const;
    // The score of label (1, or any other value for -1) at the voxel.
    double SumNG(int x, int y, int z, int label) const;
    // +1 when trunc(1000 r) < trunc(1000 p) for r drawn from stream 0, else -1.
    int GibbsRandom(double p) const;

    // The slice weight beta(z) of the prior (0 when negative) and the mode chosen as the object's.
    double Beta(int z) const;
    double GetObjectMean() const { return ObjectMean; }
    double GetObjectSigma() const { return ObjectSigma; }
    double GetCentralMean() const { return CentralMean; }

  private:
    bool CanRun() const;
    int16_t Label(long x, long y, long z) const;
    double Input(long x, long y, long z) const;
    bool Region(long y, long z) const;
    // The input-only factors of the scores: label 1's term over e^(beta V), label -1's score over
    // e^(-beta V).
    double ObjectFactor(long x, long y, long z) const;
    double BackgroundFactor(long x, long y, long z) const;
    // SumV of every voxel of the current labels, into N values.
    void AllSumV(int32_t* v) const;

    double BetaGibbs = 0.25;
    double DataWeight0 = 0.15, DataWeightObject = 0.15, DataWeightLast = 0.03;
    double PriorScale = 0.2;
    double StopFraction = 0.007;
    double Sigma0 = 0, Mean0 = 0, ObjectSigma = 0, ObjectMean = 0, SigmaL = 0, MeanL = 0;
    double Mean1 = 0, Sigma1 = 0, Mean2 = 0, Sigma2 = 0;  // modes 1 and 2 of a 4-mode object
    double CentralMean = 0;
    int NbModes = 0;
    double* Modes = nullptr;
    long X = 0, Y = 0, Z = 0;
    size_t N = 0;
    short* InitialLabels = nullptr;
    int NbrOfIterations = 0;
    bool Valid = false;
};
