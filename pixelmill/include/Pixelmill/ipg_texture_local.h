// Local texture feature map: declared with its accessors only; the library holds no operation for
// it and nothing in the system uses it.
#pragma once

class DCM_STRUCT;

class IPG_TEXTURE_LOCAL {
  public:
    float GetFeatLoc() const { return FeatLoc; }
    void SetImaIn(DCM_STRUCT* image) { ImaIn = image; }
    void SetW(int v) { W = v; }

  private:
    float FeatLoc = 0.0f;
    DCM_STRUCT* ImaIn = nullptr;
    int W = 0;
};
