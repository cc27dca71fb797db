/*
 * Counts how often each grey level occurs, with one bin per integer from MinHisto to MaxHisto,
 * taken from an image or from a list of integers. Apply fills the bins, while the getters and Save
 * only read them, so on a fresh object it has to run first. A copy brings its bins along and can
 * be read at once.
 */
#include <Pixelmill/ipg_histo.h>
#include <Standard/std_files.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

IPG_HISTO::IPG_HISTO(DCM_STRUCT* image) {
    SetImaIn(image);
}

IPG_HISTO::IPG_HISTO() = default;

// The range starts as 0 to 0 and only widens: 5 and 9 give 0 to 9, ten bins, and -3 alone gives -3
// to 0. Values points into OwnValues, which must not be resized afterwards.
IPG_HISTO::IPG_HISTO(std::vector<int> values) : OwnValues(std::move(values)), FromValues(true) {
    Values = OwnValues.data();
    NbOfInputs = OwnValues.size();
    MinHisto = 0;
    MaxHisto = 0;
    for (const int v : OwnValues) {
        MinHisto = std::min(MinHisto, v);
        MaxHisto = std::max(MaxHisto, v);
    }
}

// Only the result is copied, with bins of its own; the image and the value list stay with the
// source.
IPG_HISTO::IPG_HISTO(const IPG_HISTO& source)
    : IPG_ONE_INPUT_NO_OUTPUT(),
      NbOfValues(source.NbOfValues),
      CurrentMaxIndice(source.CurrentMaxIndice),
      MinHisto(source.MinHisto),
      MaxHisto(source.MaxHisto) {
    if (source.Bins) {
        Bins.reset(new int[static_cast<size_t>(NbOfValues)]);
        std::copy(source.Bins.get(), source.Bins.get() + NbOfValues, Bins.get());
    }
}

bool IPG_HISTO::Apply() {
    return Tools == 1400 ? ComputeHisto() : false;
}

bool IPG_HISTO::ComputeHisto() {
    const int* values = Values;
    size_t count = NbOfInputs;
    if (!FromValues) {
        const int32_t* pixels = Ipg_Pixels(ImaIn);
        if (pixels == nullptr) return false;
        ImaIn->Data->SetMinMax();
        MinHisto = ImaIn->Data->GetMin();
        MaxHisto = ImaIn->Data->GetMax();
        values = pixels;
        count = ImaIn->Data->GetSize();
    }
    // The range of an image lies within +-2^24 (the recomputed range rules), that of values within
    // 32 bits: the bin count is formed in 64 bits and must fit an int.
    const int64_t bins = static_cast<int64_t>(MaxHisto) - MinHisto + 1;
    // The old result goes before the range is judged, so a refused count leaves no bins and
    // GetHistoValue answers -1.
    CurrentMaxIndice = 0;
    Bins.reset();
    NbOfValues = 0;
    if (bins <= 0 || bins > INT32_MAX) return false;
    Bins.reset(new (std::nothrow) int[static_cast<size_t>(bins)]());
    if (!Bins) return false;
    NbOfValues = static_cast<int>(bins);
    int* h = Bins.get();
    for (size_t i = 0; i < count; ++i) {
        const int v = values[i];
        // DCM_BINARY_VALUE is skipped even inside the range, so the bins may add up to less than
        // count.
        if (v < MinHisto || v > MaxHisto || v == DCM_BINARY_VALUE) continue;
        const int b = v - MinHisto;
        if (++h[b] > h[CurrentMaxIndice]) CurrentMaxIndice = b;
    }
    return true;
}

int IPG_HISTO::GetHistoValue(int i) const {
    if (!Bins || i < 0 || i >= NbOfValues) return -1;
    return Bins[i];
}

int IPG_HISTO::GetHistoValueFromGreyLevel(const int g) const {
    if (g < MinHisto || g > MaxHisto) return -1;
    // With MinHisto at -10, level -7 reads bin 3.
    return GetHistoValue(static_cast<int>(static_cast<int64_t>(g) - MinHisto));
}

bool IPG_HISTO::Save(const char* path) const {
    std::string text;
    char line[64];
    std::snprintf(line, sizeof line, "min = %d \n", MinHisto);
    text += line;
    std::snprintf(line, sizeof line, "max = %d \n", MaxHisto);
    text += line;
    // Position carries the grey level: the third count belongs to MinHisto + 2.
    for (int i = 0; i < NbOfValues && Bins; ++i) {
        std::snprintf(line, sizeof line, "%d\n", Bins[i]);
        text += line;
    }
    // A file that cannot be written leaves nothing, not half a file, and says why.
    std::string error;
    if (Std_SaveFileSafely(path != nullptr ? path : "", text, error)) return true;
    Ipg_Message(error.c_str());
    return false;
}
