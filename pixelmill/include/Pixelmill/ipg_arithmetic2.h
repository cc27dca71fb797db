// Two-image arithmetic: two images of one size combined pixel by pixel (difference, optionally
// limited to a band, logarithmic difference, sum, absolute difference, quotient, an
// attenuation-model difference, sums and differences of squares). Where a value lies above 2^24
// or outside the mask the output keeps the larger of the two values, so markers survive.
#pragma once

#include <Pixelmill/ipg_processing.h>

class IPG_ARITHMETIC2 : public IPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    // ImaIn = a, InSecond = b.
    IPG_ARITHMETIC2(DCM_STRUCT* a, DCM_STRUCT* b);
    IPG_ARITHMETIC2();
    IPG_ARITHMETIC2(DCM_STRUCT* a, DCM_STRUCT* b, DCM_STRUCT* mask);
    // No images, Tools 0, Mode 301; both limits copied.
    IPG_ARITHMETIC2(const IPG_ARITHMETIC2& source);
    ~IPG_ARITHMETIC2();

    // Tools 303, Mode 301, both limits -1 (unset).
    void SetDefaultParameters();
    void SetThresholdMin(int v) { ThresholdMin = v; }
    int GetThresholdMin() const { return ThresholdMin; }
    void SetThresholdMax(int v) { ThresholdMax = v; }
    int GetThresholdMax() const { return ThresholdMax; }

    // 300 MakeLogDifferenceImage, 301 MakeOptimalDifferenceImage (OptimalMethod, 0 until a caller
    // runs it directly), 302 MakeSumImage, 303 MakeDifferenceImage, 304 MakeAbsoluteSubstraction,
    // 305 DivideImage; the operation's result; any other code: false, no message.
    [[nodiscard]] bool Apply();

    // Every operation: false with "image de sortie non allouée" without output; false without a
    // message when an input is missing or the inputs (or the output) differ in size. The rule
    // applies where neither value is above 2^24 and, with a mask, where the mask holds the marker;
    // other positions receive max(a, b). A rule whose result would leave the 32-bit range counts
    // as failing: max(a, b). Each ends with ApplyModeToOutImage.

    // 1000 x (log10 a - log10 b) stored (values below 1 count as 1); elsewhere 1000 x max(a, b)
    // (saturated); the output's precision is 1 afterwards.
    [[nodiscard]] bool MakeLogDifferenceImage();
    // Attenuation-model difference by method 0 or 1 (without mask; other methods: false, nothing
    // written) or the mask formula (the method unused).
    [[nodiscard]] bool MakeOptimalDifferenceImage(int method);
    [[nodiscard]] bool MakeSumImage();
    // a - b; then the band: 0 wherever a or b is at or beyond a limit (both limits set).
    [[nodiscard]] bool MakeDifferenceImage();
    // |a - b| with the band; min(a, b) where a or b is above 2^24. No mask.
    [[nodiscard]] bool MakeAbsoluteSubstraction();
    // Without mask, at every position: 0 when b = 0, a / b truncated, 0 when that reaches the
    // marker; with a mask: a / b inside, max(a, b) elsewhere and where b = 0.
    [[nodiscard]] bool DivideImage();
    [[nodiscard]] bool MakeSumSquaredImages();
    [[nodiscard]] bool MakeDifferenceSquaredImages();

  private:
    // Frame checks: output, inputs, sizes.
    bool CheckImages();
    // The common pass of difference, sum and squares: rule(a, b) in 64 bits where it applies,
    // max(a, b) elsewhere, then the band when asked. Records the minimum over the rule's results
    // and the maximum over every value written.
    template <typename Rule>
    [[nodiscard]] bool Combine(Rule rule, bool band);

    int ThresholdMin = -1;
    int ThresholdMax = -1;
    int OptimalMethod = 0;
};
