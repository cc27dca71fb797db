// Binarisation by one or two thresholds or by Otsu's method, cutting or clamping to a band of grey
// levels, and reduction of an image by an integer factor. Every operation writes ImaOut and ends
// with ApplyModeToOutImage (whose result it returns).
#pragma once

#include <Pixelmill/ipg_processing.h>

class IPG_GENERIC_PROCESSING : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit IPG_GENERIC_PROCESSING(DCM_STRUCT* image);
    // ResampleFactor = factor (the only way to set it).
    IPG_GENERIC_PROCESSING(DCM_STRUCT* image, int factor);
    IPG_GENERIC_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* mask);
    // No images, Tools 0, Mode 301; thresholds, factor, polarity, type and flag copied.
    IPG_GENERIC_PROCESSING(const IPG_GENERIC_PROCESSING& source);
    ~IPG_GENERIC_PROCESSING() = default;

    // BinaryType 1, ThesholdType 1, SeuilMin 0, SeuilMax 2^24, Tools 400, CheckIterative false;
    // ResampleFactor and Mode untouched.
    void SetDefaultParameters();

    void SetSeuilMin(int v) { SeuilMin = v; }
    int GetSeuilMin() const { return SeuilMin; }
    void SetSeuilMax(int v) { SeuilMax = v; }
    int GetSeuilMax() const { return SeuilMax; }
    void SetBinaryType(short v) { BinaryType = v; }
    short GetBinaryTypeA() { return BinaryType; }
    void SetThesholdType(short v) { ThesholdType = v; }
    short GetThesholdType() const { return ThesholdType; }
    void SetCheckIterative(bool v) { CheckIterative = v; }
    bool GetCheckIterative() const { return CheckIterative; }

    // 400 MakeBinary (SeuilMin, BinaryType); 401 MakeBinary (SeuilMin, SeuilMax, BinaryType);
    // 402 Resample; 403 DoubleThreshold (SeuilMin, SeuilMax, ThesholdType); 404 BinarizeByOtsu;
    // any other code: false, no message.
    // Codes 400, 401, 403 and 404 need an output of the input's size (false, no message,
    // otherwise) and honour Roi (a position is inside where the mask holds the marker). Values
    // above 2^24 and positions outside the mask are copied as stored.
    [[nodiscard]] bool Apply();

  private:
    // Marker where p x t <= p x v, else 0 (p = 1: v >= t; p = -1: v <= t).
    [[nodiscard]] bool MakeBinary(int threshold, short polarity);
    // Polarity 1: marker inside [low, high] (inclusive), else 0; any other polarity: the reverse.
    [[nodiscard]] bool MakeBinary(int low, int high, short polarity);
    // Mean of each f x f block (truncated, every value taking part, the marker included) into the
    // output at (x, y) for the reduced size columns / f by rows / f; positions beyond the output
    // are dropped. The output's header becomes the input's with spacings x f and the reduced size.
    // "la résolution doit être strictement supérieure à 0!" for f <= 0.
    [[nodiscard]] bool Resample();
    // Inside [low, high] the value is kept; outside, type 1 clamps to the band, -1 gives 0, other
    // types the marker. The display maximum becomes maximum - minimum + 1.
    [[nodiscard]] bool DoubleThreshold(int low, int high, short type);
    // Otsu's threshold on a quantised copy of the input (divided by M / 256 + 1 when its maximum M
    // is above 256); the input, pixels and recorded range, is left as it was. Foreground 2^24,
    // background 0. False without a message when the input has no header or pixels or a work
    // array cannot be had.
    [[nodiscard]] bool BinarizeByOtsu();
    // The common checks of codes 400, 401, 403 and 404.
    bool CheckImages();

    int SeuilMin = 0;
    int SeuilMax = IPG_MAX_VALUE;
    int ResampleFactor = -1;
    short BinaryType = 1;
    short ThesholdType = 1;
    bool CheckIterative = false;
};
