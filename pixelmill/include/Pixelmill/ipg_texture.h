// Texture features of an image (co-occurrence, fractal, wavelet and moment features): declared
// with its accessors only; the library holds no operation for it and nothing in the system uses it.
#pragma once

// Keeps two separate groups of plain values, float results that callers can only read and int or
// bool parameters that they can only write; no method carries a parameter over into a result, so
// the setters can be called in any order and leave what the getters return unchanged.
class IPG_TEXTURE {
  public:
    float GetFeature() const { return Feature; }
    float GetMean() const { return Mean; }
    float GetVariance() const { return Variance; }
    float GetContraste() const { return Contraste; }
    float GetEnergy() const { return Energy; }
    float GetCorrelation() const { return Correlation; }
    float GetInvDiff() const { return InvDiff; }
    float GetSumAvg() const { return SumAvg; }
    float GetSumVar() const { return SumVar; }
    float GetEntSrc() const { return EntSrc; }
    float GetEntropy() const { return Entropy; }
    float GetVarDiff() const { return VarDiff; }
    float GetEntDiff() const { return EntDiff; }
    float GetFDImage() const { return FDImage; }
    float GetLL() const { return LL; }
    float GetLH() const { return LH; }
    float GetHL() const { return HL; }
    float GetHH() const { return HH; }
    // Reads its own field, not Mean; likewise Std is not derived from Variance.
    float GetMoyenne() const { return Moyenne; }
    float GetStd() const { return Std; }
    float GetKurtosis() const { return Kurtosis; }
    float GetSkewness() const { return Skewness; }
    // The setters store their argument unchecked, zero and negative values included, and no getter
    // hands it back.
    void SetNormalize(bool v) { Normalize = v; }
    void SetDx(int v) { Dx = v; }
    void SetDy(int v) { Dy = v; }
    void SetWindow(int v) { Window = v; }
    void SetNbNdg(int v) { NbNdg = v; }
    void SetIndex(int v) { Index = v; }
    void SetEMax(int v) { EMax = v; }
    void SetWavelet(int v) { Wavelet = v; }
    void SetScale(int v) { Scale = v; }

  private:
    // These initialisers stand in for a constructor: a new object returns 0 from each getter,
    // which cannot be told apart from a computed 0.
    float Feature = 0.0f;
    float Mean = 0.0f;
    float Variance = 0.0f;
    float Contraste = 0.0f;
    float Energy = 0.0f;
    float Correlation = 0.0f;
    float InvDiff = 0.0f;
    float SumAvg = 0.0f;
    float SumVar = 0.0f;
    float EntSrc = 0.0f;
    float Entropy = 0.0f;
    float VarDiff = 0.0f;
    float EntDiff = 0.0f;
    float FDImage = 0.0f;
    float LL = 0.0f;
    float LH = 0.0f;
    float HL = 0.0f;
    float HH = 0.0f;
    float Moyenne = 0.0f;
    float Std = 0.0f;
    float Kurtosis = 0.0f;
    float Skewness = 0.0f;
    // With plain values and no pointers, the implicit copy duplicates the parameters too, and
    // copies share nothing.
    bool Normalize = false;
    int Dx = 0;
    int Dy = 0;
    int Window = 0;
    int NbNdg = 0;
    int Index = 0;
    int EMax = 0;
    int Wavelet = 0;
    int Scale = 0;
};
