// Local Hölder exponents: for every pixel, the slope of the logarithm of a capacity measured over
// square grains of growing size centred on it, against the logarithm of the grain size. Fifteen
// capacity measures (mean, maximum, contrast, directional contrasts and others); the result is one
// double per pixel, row by row. Voxelmill's texture analysis runs it on each slice it needs:
// construct on the slice, SetWindowSize, SetMeasType, SetTools (1900), Apply, GetHolder, delete
// the object, keep the array.
//
// Grains of radius k = 0 .. N, N = floor(WindowSize x 0.5): measures 1 to 9 reduce the
// (2k + 1)^2 square centred on the pixel (a border of N pixels keeps 0); measures 10 to 15 compare
// the means of the four halves (top, bottom, left, right) of the 2r x 2r square of r = k + 1 whose
// lower-right quarter starts at the pixel (a border of N + 1 pixels keeps 0). The abscissae are
// ln(2k + 1); the exponent is the least-squares slope where every plane holds a value above 1e-10,
// 0 elsewhere (a ratio on a zero mean gives 0, never a NaN). Stored values are used, without the
// precision; the mask is ignored. Each computation owns all its working data.
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>

class IPG_HOLDER : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    explicit IPG_HOLDER(DCM_STRUCT* image);
    // The mask is kept but no measure reads it.
    IPG_HOLDER(DCM_STRUCT* image, DCM_STRUCT* roi);

    // Tools 1900, no result array.
    void SetDefaultParameters();
    // 1900: ComputeHolderByCapacityMeasure; any other code: 0, no message.
    int Apply();
    // 1 with the exponents computed (all 0 for a measure outside 1 .. 15); 0 with "Pas d'image en
    // entrée!" without input pixels, and 0 without message for a window below 2 (no slope can be
    // formed). A failure leaves the previous array in place.
    int ComputeHolderByCapacityMeasure();

    void SetMeasType(const int v) { MeasType = v; }
    int GetMeasType() const { return MeasType; }
    void SetWindowSize(const int v) { WindowSize = v; }
    int GetWindowSize() const { return WindowSize; }
    void SetMin(const int v) { Min = v; }
    void SetMin(const double v) { Min = v; }
    void SetMax(const int v) { Max = v; }
    void SetMax(const double v) { Max = v; }
    double GetMin() const { return Min; }
    double GetMax() const { return Max; }
    // Hands the rows x columns exponents over to the caller; empty before a successful Apply and
    // once taken.
    std::unique_ptr<double[]> GetHolder() { return std::move(Holder); }

  private:
    double Min = 0.0;
    double Max = 0.0;
    int MeasType = 0;
    int WindowSize = 0;
    std::unique_ptr<double[]> Holder;
};
