// Histogram: how many pixels (or given values) take each integer value between their minimum and
// maximum, the most populated value, bin queries by index or grey level, and the counts written
// to a text file.
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <vector>

class IPG_HISTO : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    // On the image's pixels (borrowed); MinHisto and MaxHisto -1 until computed.
    explicit IPG_HISTO(DCM_STRUCT* image);
    IPG_HISTO();
    // On an owned copy of the values; the range is that of 0 and the values, fixed.
    explicit IPG_HISTO(std::vector<int> values);
    // No image and no values: the bins, their count, the leader and the range copied.
    IPG_HISTO(const IPG_HISTO& source);
    IPG_HISTO& operator=(const IPG_HISTO&) = delete;
    ~IPG_HISTO() = default;

    // Code 1400: ComputeHisto; any other code: false, no message.
    [[nodiscard]] bool Apply();
    // On an image, the range is first recomputed from its pixels (the marker and values above 2^24
    // left out; the image's cached range is refreshed). One bin per value of the range; a value in
    // the range other than the marker counts. CurrentMaxIndice is the first bin, in storage order,
    // to overtake the leader. False without image pixels or values, or when the bins cannot be had.
    [[nodiscard]] bool ComputeHisto();

    // The count of bin i; -1 outside 0..NbOfValues - 1.
    int GetHistoValue(int i) const;
    // The count of value g; -1 outside MinHisto..MaxHisto.
    int GetHistoValueFromGreyLevel(const int g) const;
    int GetNbOfValues() const { return NbOfValues; }
    int GetMinHisto() const { return MinHisto; }
    int GetMaxHisto() const { return MaxHisto; }
    int GetCurrentMaxIndice() const { return CurrentMaxIndice; }
    // The count of the most populated bin (0 before any computation).
    int GetMax() const { return Bins ? Bins[CurrentMaxIndice] : 0; }
    int* GetHistoAddress() const { return Bins.get(); }
    // Writes "min = %d \n", "max = %d \n", then one count a line ("%d\n"), through a temporary
    // file renamed over the target. False, with the reason shown and the target left as it was,
    // when it cannot be written.
    [[nodiscard]] bool Save(const char* path) const;

  private:
    std::vector<int> OwnValues;
    bool FromValues = false;
    const int* Values = nullptr;
    size_t NbOfInputs = 0;
    std::unique_ptr<int[]> Bins;
    int NbOfValues = 0;
    int CurrentMaxIndice = 0;
    int MinHisto = -1;
    int MaxHisto = -1;
};
