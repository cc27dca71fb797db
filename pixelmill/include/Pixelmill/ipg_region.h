// Region growing: the pixels connected to a seed through grey levels of a range, written as a
// binary mask (the marker inside, 0 outside) into the output image. The range is the caller's
// (code 900), widened around the seed's value until the region's mean squared grey level departs
// from the seed's squared value by more than a tolerance taken from the image (code 901), or chosen
// from the statistics of a small window around the seed (code 902).
//
// Conventions of every fill:
// - the seed enters whatever its own value once SeedValue lies in [MinGL, MaxGL]; any other pixel
//   enters when its value lies in the range (inclusive) and a region neighbour reaches it; a pixel
//   already taken never enters twice, whatever the range; with a mask (Roi), a position where the
//   mask holds 0 never enters;
// - connectedness 401 left, down, right, up; 402 the four diagonals; 403 all eight;
// - the fill is complete, however large the region;
// - the output holds the marker where the region is and where the input already held it, 0
//   elsewhere, written directly (no output mode, cached range untouched). The output must have the
//   input's size.
// Codes 901 and 902 leave MinGL, MaxGL and SeedValue as their last fill set them; 901 and the
// widening of 902 also leave Tolerance, and 902 may move XSeed along its row. No message is shown.
#pragma once

#include <Pixelmill/ipg_processing.h>

#include <cstdint>
#include <memory>
#include <vector>

class IPG_HISTO;

class IPG_REGION : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // On the image: Tolerance 20, connectedness 403, a work copy of the image; Tools stays 0.
    explicit IPG_REGION(DCM_STRUCT* image);
    // A fresh base (no images, Tools 0) with the range, seed, connectedness, tolerance, size and
    // last fill's figures; no work image, so Apply fails until the copy is rebuilt on an image.
    IPG_REGION(const IPG_REGION& source);
    IPG_REGION& operator=(const IPG_REGION&) = delete;
    ~IPG_REGION();

    // 900 fixed range, 901 VarianceControlRegionGrowing, 902 CustomFill; the operation's result.
    // False for another code or connectedness, without input, output of the input's size or work
    // image (nothing written).
    [[nodiscard]] bool Apply();

    int GetMinGL() const { return MinGL; }
    int GetMaxGL() const { return MaxGL; }
    int GetConnectedness() const { return Connectedness; }
    int GetXSeed() const { return XSeed; }
    int GetYSeed() const { return YSeed; }
    float GetTolerance() const { return Tolerance; }
    bool GetCheckIterative() const { return CheckIterative; }
    int GetSeedValue() const { return SeedValue; }
    // Pixels and sum of squared grey levels (64 bits) of the last fill.
    int64_t GetNbRegionPixels() const { return NbRegionPixels; }
    int64_t GetSumOfSquares() const { return SumOfSquares; }
    void SetSeed(const int x, const int y) {
        XSeed = x;
        YSeed = y;
    }
    void SetMinGL(const int v) { MinGL = v; }
    void SetMaxGL(const int v) { MaxGL = v; }
    void SetConnectedness(const int v) { Connectedness = v; }
    void SetTolerance(const float v) { Tolerance = v; }
    void SetCheckIterative(const bool v) { CheckIterative = v; }

    // One fill with the current range and SeedValue, then the output; true (false only when the
    // images are missing or differ in size).
    [[nodiscard]] bool FillRangeInImage();
    // Adds (x, y) and everything it reaches in the current range to the region of the last fill.
    void SurfaceRangeIteration(int x, int y);
    // Code 901.
    [[nodiscard]] bool ManageRegionGrowingSegmentation();
    // Code 901: widths d = m, m + 1, ... below the image maximum (those with a histogram count),
    // range [max(s - d, m), min(s + d, top)] around the seed's value s, m the smallest positive
    // value; the last width before the region's mean square departs from s^2 by more than
    // 20 deviations of the positive pixels wins. False when no width departs (the output holds the
    // last fill), and without positive pixel or a maximum above m (nothing written).
    [[nodiscard]] bool VarianceControlRegionGrowing();
    // Code 902: CustomFillByVariance (2.5) when the 14 x 14 window's positive pixels vary more than
    // their mean, otherwise CustomFillByExpansion falling back on it. False with no positive pixel
    // in the window (nothing written).
    [[nodiscard]] bool CustomFill();
    // Range mean +- k deviations of the 14 x 14 window (one deviation, then the image range, where
    // it would leave the image range); the seed may move along its row onto an in-range pixel.
    // True when the fill took at least one pixel.
    [[nodiscard]] bool CustomFillByVariance(double k);
    // Widening around the 10 x 10 window's mean, tolerance 5 deviations of the image's positive
    // pixels; true when the region holds more than a tenth of the image.
    [[nodiscard]] bool CustomFillByExpansion();

  private:
    [[nodiscard]] bool SetNeighbours();
    bool ImagesReady() const;
    // Statistics of the positive pixels of the window [x0, x0 + w) x [y0, y0 + h); false with none.
    [[nodiscard]] bool WindowStats(int x0, int y0, int w, int h, double& mean, double& variance,
                                   int& count) const;
    // Statistics of the positive pixels of the whole input; false with none.
    [[nodiscard]] bool ImageStats(int32_t& smallest, double& mean, double& variance) const;
    // The widening shared by codes 901 and 902: returns true when a width departed (and the last
    // fill with the previous width ran).
    bool Widen(int m, int top, int s, const IPG_HISTO& histo, bool (*present)(int), bool requireGrowth);
    // Starts a fresh region (nothing taken).
    void Reset(bool keepWaiting);
    // Takes the seed when SeedValue is in range, then grows the region in the current range,
    // including the waiting pixels the range now admits.
    void Grow();
    // A position where the mask holds 0 never enters (a mask without pixels holds 0 everywhere).
    bool Admitted(int x, int y) const {
        return Roi == nullptr || (Roi->Data && Roi->Data->GetValue(x, y) != 0);
    }
    // Adds the admitted pixel to the region (defined here: the fills call it for every pixel).
    bool Mark(int x, int y) {
        if (!Admitted(x, y)) return false;
        const size_t index = static_cast<size_t>(y) * NbCols + x;
        const int64_t v = ImaIn->Data->GetIDataAddress()[index];
        State[index] = 1;
        ++NbRegionPixels;
        SumOfSquares += v * v;
        if (KeepWaiting) Taken.push_back(index);
        return true;
    }
    // Adds the pixel to the region and to the stack of pixels whose neighbours are to be searched.
    void Take(int x, int y) {
        if (Mark(x, y)) Stack.push_back({x, y});
    }
    void Flood();
    // Pixel i of value v, met outside the range, waits for the width |v - s| that admits it; one
    // outside [m, top] never enters.
    void Wait(size_t i, int32_t v, uint8_t* state, size_t* head, size_t* next) const {
        state[i] = 2;
        if (v < WaitLow || v > WaitTop) return;
        const int64_t width = static_cast<int64_t>(v) - WaitSeed;
        const size_t w = static_cast<size_t>(width < 0 ? -width : width);
        if (w >= WaitHead.size()) return;  // wider than any width that runs
        next[i] = head[w];
        head[w] = i;
    }
    // Neighbour by neighbour (diagonal connectedness).
    void StackFlood();
    // Run by run along the rows (4 and 8 neighbours).
    void ScanFlood();
    // The output from the taken pixels and the input's markers.
    void WriteOutput();

    int MinGL = 0;
    int MaxGL = 0;
    int XSeed = 0;
    int YSeed = 0;
    int Connectedness = 403;
    float Tolerance = 20.0f;
    int NbCols = 0;
    int NbRows = 0;
    int64_t NbRegionPixels = 0;
    int64_t SumOfSquares = 0;
    // The operation's copy of its input; a copy of the operation has none and cannot run. The
    // region itself is kept in State.
    std::unique_ptr<DCM_STRUCT> WorkImage;
    int NeighbourDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    int NeighbourDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    int FirstNeighbour = 0;
    int NeighbourStep = 1;
    bool CheckIterative = false;
    int SeedValue = 0;

    // The region being grown: 0 not seen, 1 taken, 2 waiting outside the range.
    std::vector<uint8_t> State;
    struct Pixel {
        int x, y;
    };
    struct Run {
        int left, right, y;
    };
    std::vector<Pixel> Stack;
    std::vector<Run> Runs;
    // While a widening runs, the pixels met outside the range wait in one list per width |v - s|
    // (heads by width, links by pixel), so each width admits only what it newly reaches.
    std::vector<size_t> WaitHead;
    std::vector<size_t> WaitNext;
    size_t NextWidth = 0;
    // The pixels taken by a widening, in order: the width before the last is recovered by
    // dropping what the last one added.
    std::vector<size_t> Taken;
    int64_t Width = 0;
    int WaitSeed = 0;
    int WaitLow = 0;
    int WaitTop = 0;
    bool KeepWaiting = false;
    bool SeedStarted = false;
};
