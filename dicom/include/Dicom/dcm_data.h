// The pixel matrix of one image: signed 32-bit values in row-major order (value of column x, row y
// at index y x columns + x), with the value range, a precision divisor for real-valued images
// (real value = stored value / precision), a flag for packed colours (red | green << 8 | blue << 16)
// and the block of frames of a multi-frame image.
// Per-pixel operations take (x, y) = (column, row) and check bounds: setters ignore positions
// outside the matrix, getters read them as 0. Bulk code works on the array (GetIDataAddress).
// The value 16777217 (2^24 + 1) is the system's binary marker: the range rules leave it out.
// A matrix whose array could not be allocated keeps its sizes but reads as empty.
#pragma once

#include <Dicom/dcm_frame.h>
#include <Dicom/dcm_modality.h>
#include <Maths/mth_point.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

// The binary marker value: it never enters the range of a matrix.
constexpr int32_t DCM_BINARY_VALUE = 16777217;

class DCM_DATA;

// The range DCM_DATA::SetMinMax finds, gathered piece by piece: an operation that writes its output
// row by row adds each row while it is still in cache, in place of a second pass over the array.
class DCM_RANGE_SCAN {
  public:
    // Takes n values into the range.
    void Add(const int32_t* p, size_t n);
    // Sets the matrix's minimum and maximum as SetMinMax would over the values added.
    void SetOn(DCM_DATA& data) const;

  private:
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = std::numeric_limits<int32_t>::min();
};

class DCM_DATA {
  public:
    // columns x rows values, all 0; minimum 0, maximum 1, precision 1, not RGB, an empty frame
    // block. When the array cannot be allocated an "Error" message says why and the matrix has
    // neither array nor frame block.
    DCM_DATA(unsigned int columns, unsigned int rows);
    // For a loader that writes every value itself: the same matrix with its values left unset
    // (minimum 0, maximum 1).
    struct Unset {};
    DCM_DATA(unsigned int columns, unsigned int rows, Unset);
    // A deep copy: its own array (all 0 when the source has none) and its own frame block.
    DCM_DATA(const DCM_DATA& source);
    DCM_DATA& operator=(const DCM_DATA&) = delete;
    ~DCM_DATA();

    // Stores the value when (x, y) lies in the matrix and applies the range rule: a value above
    // the maximum and below 2^24 raises the maximum, otherwise one below the minimum lowers the
    // minimum (one bound per call).
    void SetValue(unsigned int x, unsigned int y, int32_t value) {
        if (x >= columns || y >= rows) return;
        UpdateRange(value);
        if (pixels) pixels[Index(x, y)] = value;
    }
    // value x precision, truncated toward zero (saturated to the 32-bit range, NaN as 0).
    void SetValue(unsigned int x, unsigned int y, double value) { SetValue(x, y, Scale(value)); }
    void SetValue(unsigned int x, unsigned int y, float value) { SetValue(x, y, static_cast<double>(value)); }
    // A packed colour; sets the RGB flag and leaves the range alone.
    void SetValue(unsigned int x, unsigned int y, unsigned char r, unsigned char g, unsigned char b) {
        if (x >= columns || y >= rows) return;
        rgb = true;
        if (pixels) pixels[Index(x, y)] = r | (g << 8) | (b << 16);
    }
    int32_t GetValue(unsigned int x, unsigned int y) const {
        return x < columns && y < rows && pixels ? pixels[Index(x, y)] : 0;
    }
    double GetValueReal(unsigned int x, unsigned int y) const {
        return static_cast<double>(GetValue(x, y)) / precision;
    }

    // Every pixel (int)value (no precision), minimum (int)value, maximum (int)(value + 1).
    void Init(double value);

    // Bilinear interpolation of the stored values; neighbours outside the matrix count as 0.
    // 0 for a coordinate that is not finite or lies beyond the 32-bit range.
    int32_t GetInterpolatedPoint(double x, double y) const;

    // Profile of stored values along the segment from -> to: n = (int)(max(|dx|, |dy|) x sampling)
    // samples from `from` in steps of (to - from) / n (the end is not sampled). Each sample is the
    // mean over a band of half-width width / 2 across the segment, visited in steps of one pixel;
    // a band point counts when 0 < x < columns and 0 < y < rows and, without interpolation, when
    // its nearest pixel exists. A sample with no counted point is -1.0.
    // Null with count unchanged when from == to; null with count 0 when no sample can be taken
    // (n <= 0, coordinates or sizes that are not finite or too large).
    [[nodiscard]] std::unique_ptr<double[]> GetLine(MTH_2D_DOUBLE from, MTH_2D_DOUBLE to, double width,
                                                    int sampling, bool interpolate, int& count) const;

    int32_t GetMin() const { return minimum; }
    int32_t GetMax() const { return maximum; }
    void SetMin(const int32_t v) { minimum = v; }
    void SetMax(const int32_t v) { maximum = v; }
    // (int)(v x precision), as SetValue (double).
    void SetMin(const double v) { minimum = Scale(v); }
    void SetMax(const double v) { maximum = Scale(v); }
    // Smallest value below 16777217, or 0 when there is none.
    void SetMin();
    // Largest value above -16777216 and at most 16777216, or 1 when there is none.
    void SetMax();
    // SetMin and SetMax in one pass over the array.
    void SetMinMax();
    double GetMinReal() const { return static_cast<double>(minimum) / precision; }
    double GetMaxReal() const { return static_cast<double>(maximum) / precision; }
    unsigned int GetDynMax() const { return dynamicMax; }
    void SetDynMax(const unsigned int v) { dynamicMax = v; }

    size_t GetSize() const { return size; }
    unsigned int GetNbOfRows() const { return rows; }
    unsigned int GetNbOfCols() const { return columns; }
    void SetRoi(const unsigned int x, const unsigned int y) {
        roiXOffset = x;
        roiYOffset = y;
    }
    unsigned int GetRoiXOffset() const { return roiXOffset; }
    unsigned int GetRoiYOffset() const { return roiYOffset; }
    short GetPrecision() const { return precision; }
    // 0 is ignored.
    void SetPrecision(const short p) {
        if (p != 0) precision = p;
    }
    bool GetRGB() const { return rgb; }
    void SetRGB(const bool on) { rgb = on; }

    // The array itself (null when it could not be allocated).
    int32_t* GetIDataAddress() const { return pixels.get(); }
    // Installs another array of GetSize() values, which the matrix then owns. The current array is
    // not freed: the caller, who took it with GetIDataAddress, keeps it.
    void SetIDataAddress(int32_t* values) {
        (void)pixels.release();
        pixels.reset(values);
    }

    // The frame block (null only when the matrix failed to allocate).
    DCM_FRAME* GetFrameBlock() const { return frames.get(); }
    // Installs another frame block; the previous one is released.
    void SetFrameBlock(std::unique_ptr<DCM_FRAME> block) { frames = std::move(block); }
    // Shows frame f of the block: the matrix takes the block's rows and columns (a new array when
    // its size changes), copies the frame when the block has it, and takes the frame's minimum and
    // maximum (0 for a frame the block does not have).
    void SetFrames(const unsigned int f);
    // The frame of the block the matrix shows last (0 before any is shown).
    unsigned int GetShownFrame() const { return shownFrame; }

  private:
    size_t Index(unsigned int x, unsigned int y) const { return static_cast<size_t>(y) * columns + x; }
    void UpdateRange(int32_t v) {
        if (v > maximum && v < (1 << 24)) {
            maximum = v;
        } else if (v < minimum) {
            minimum = v;
        }
    }
    int32_t Scale(double v) const;
    [[nodiscard]] bool AllocatePixels();
    // Maps the pages of a large new pixel block at once (the file load fills every value next).
    void PrefaultPixels();

    size_t size = 0;
    unsigned int rows = 0;
    unsigned int columns = 0;
    unsigned int roiXOffset = 0;
    unsigned int roiYOffset = 0;
    int32_t minimum = 0;
    int32_t maximum = 1;
    unsigned int dynamicMax = 0;
    std::unique_ptr<int32_t[]> pixels;
    bool rgb = false;
    short precision = 1;
    std::unique_ptr<DCM_FRAME> frames;
    unsigned int shownFrame = 0;
};
