// Dynamic change: cuts the values of an image to a band, stretches its recorded range onto a new
// one, or takes absolute values, into an output of the same size. The output keeps the computed
// values (no output mode); only its range is recomputed.
#pragma once

#include <Pixelmill/ipg_processing.h>

class IPG_CHANGE_DYNAMIC : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // Tools 301, LimitInf 0.0, LimitSup 4095.0 (the class has no SetDefaultParameters).
    IPG_CHANGE_DYNAMIC(DCM_STRUCT* input, DCM_STRUCT* output);
    // A fresh base, then input, output and Tools copied, the limits through their integer getters.
    IPG_CHANGE_DYNAMIC(const IPG_CHANGE_DYNAMIC& source);
    ~IPG_CHANGE_DYNAMIC() = default;

    void SetLimitInf(const float v) { LimitInf = v; }
    void SetLimitSup(const float v) { LimitSup = v; }
    // The limits truncated toward zero (saturated to the int range).
    int GetLimitInf() const { return Truncate(LimitInf); }
    int GetLimitSup() const { return Truncate(LimitSup); }

    // False without output (no message) or input; "Les images n'ont pas les mêmes dimensions :
    // IPG_FILTER_PROCESSING::Apply()" when their sizes differ. The output is cleared to 0, then:
    // 300 GetCutImage, 301 GetRedynImage, 303 GetAbsoluteImage; any other code copies the input.
    // The mask (Roi) of 300 and 303 admits positions where it is not 0; others stay 0.
    [[nodiscard]] bool Apply();

    // Values above 2^24 copied; a real value in [LimitInf, LimitSup] written as a real value,
    // others 0.
    [[nodiscard]] bool GetCutImage();
    // The input's recorded range [min, max] onto [lo, lo + hi], lo = LimitInf x p, hi = LimitSup x
    // p (truncated, p the input's precision, which the output takes), rounding half away from zero;
    // every value maps to lo when min = max; values outside the recorded range follow the same
    // formula; values above 2^24 stay 0. The mask is ignored.
    [[nodiscard]] bool GetRedynImage();
    // Absolute values of values up to 2^24 (the most negative integer kept); others copied.
    [[nodiscard]] bool GetAbsoluteImage();

  private:
    static int Truncate(float v);
    bool HasImages();

    float LimitInf = 0.0f;
    float LimitSup = 4095.0f;
};
