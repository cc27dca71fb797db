// Pixelwise arithmetic: one function applied to every pixel of an image (optionally only inside a
// mask), written into the caller's output and adjusted by the output mode.
#pragma once

#include <Pixelmill/ipg_processing.h>

class IPG_ARITHMETIC1 : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit IPG_ARITHMETIC1(DCM_STRUCT* image);
    IPG_ARITHMETIC1(DCM_STRUCT* image, DCM_STRUCT* mask);
    // No images, Tools 0, Mode 301; Variable copied.
    IPG_ARITHMETIC1(const IPG_ARITHMETIC1& source);
    ~IPG_ARITHMETIC1() = default;

    // Tools 200, Variable 200.0.
    void SetDefaultParameters();
    void SetVariable(float v) { Variable = v; }
    float GetVariable() const { return Variable; }

    // On real values v (stored / precision), k = Variable, the result r written as a real value:
    // 200 v + k; 201 v x k; 202 absolute value of the stored integer; 203 v x v; 204 square root of
    // v; 205 v / k; 206 v^k keeping the sign (1 when k = 0, 0 when v = 0); 207 log10 v and 208 ln v
    // (-2^24 when |v| < 0.001); 209 10^v (1 when v = 0); 210 e^v; 211 degrees to radians
    // (v x pi / 180); 212 radians to degrees (v x 180 / pi).
    // Guards keep v where r would leave the ordinary range: 200, 203, 206 to 210 need r <= 2^24,
    // 204 needs v <= 2^24 (and v >= 0). For every code a result that is not a number, or whose
    // stored value (r x the output's precision) lies beyond the 32-bit range, keeps v as well.
    // With a mask the rule applies where it holds the marker, v elsewhere.
    // False: "image de sortie non allouée" ("image de sortie non allouee" for 201 and 205) without
    // output; "Division par Zéro" for 205 when |k| < 0.001 (checked first); no message without
    // input, for a code outside 200..212, or for 202 when input and output sizes differ.
    // Otherwise ApplyModeToOutImage gives the result.
    [[nodiscard]] bool Apply();

  private:
    [[nodiscard]] bool Abs();
    // The real-valued codes: one pass with the function and its guard.
    template <typename Function>
    [[nodiscard]] bool ApplyReal(Function function, const char* noOutputText);

    float Variable = 200.0f;
};
