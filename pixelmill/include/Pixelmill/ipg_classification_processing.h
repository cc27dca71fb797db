// Grey-level classification by histogram valleys: declared with its accessors only; the library
// holds no operation for it and nothing in the system uses it.
#pragma once

#include <cstdint>

// A plain holder of settings: each setter stores its argument unchecked and no getter returns it.
// The two getters read the valley count and array, which no member here changes from 0 and null.
class IPG_CLASSIFICATION_PROCESSING {
  public:
    int32_t GetValleysNumber() const { return ValleysNumber; }
    // Hands out the stored pointer itself, null in a new object, so test it before reading.
    // Copying the object copies the pointer, not the array, and the class declares no destructor
    // to release it.
    int32_t* GetValleys() const { return Valleys; }
    void SetWindowsLengthStd(int v) { WindowsLengthStd = v; }
    void SetWindowsLengthSobel(int v) { WindowsLengthSobel = v; }
    void SetMaximumNdgRedyn(int v) { MaximumNdgRedyn = v; }
    void SetPercentMaximumHeightThreshold(int v) { PercentMaximumHeightThreshold = v; }
    void SetBetweenTwoPeaksDistanceThreshold(int v) { BetweenTwoPeaksDistanceThreshold = v; }
    void SetFirstNdgLimit(int v) { FirstNdgLimit = v; }
    void SetWindowsLengthSmoothing(int v) { WindowsLengthSmoothing = v; }
    void SetFirstNdgToZero(bool v) { FirstNdgToZero = v; }
    void SetNotEnoughDeepValleyThreshold(double v) { NotEnoughDeepValleyThreshold = v; }

  private:
    int32_t ValleysNumber = 0;
    int32_t* Valleys = nullptr;
    int WindowsLengthStd = 0;
    int WindowsLengthSobel = 0;
    int MaximumNdgRedyn = 0;
    int PercentMaximumHeightThreshold = 0;
    int BetweenTwoPeaksDistanceThreshold = 0;
    int FirstNdgLimit = 0;
    int WindowsLengthSmoothing = 0;
    bool FirstNdgToZero = false;
    double NotEnoughDeepValleyThreshold = 0.0;
};
