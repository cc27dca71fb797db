// The voxel store of a volume: a dense grid of signed 16-bit values, x fastest, then y, then z,
// with a cached minimum and maximum and the precision that turns stored values into real ones
// (real value = stored value / precision). A volume owns one; processing, statistics,
// registration and reslicing read and write it directly.
//
// Conventions of the whole class:
// - No-value voxels: stored values of VOL_NO_VALUE (32761) and above mean "no value". The range
//   operations, the normalisations and the samplers leave them out and never turn a value into
//   one; valid values are at most VOL_MAX_VALUE (32760).
// - Every value written into a voxel goes through the narrowing rule below (Vol_ToVoxel,
//   Vol_ValueToVoxel): nothing wraps to 16 bits.
// - Counts and buffer indices are size_t; the three sizes are 32-bit, as in the volume file.
// - The minimum and maximum are caches: only the operations that say so change them. A volume
//   without any valued voxel reports minimum 0 and maximum 1.
// - Out-of-range indices are never reported: reads give 0, writes are ignored.
// - Only the sized and copy constructors throw (std::bad_alloc when the buffer cannot be had);
//   everything else reports failure by its result.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

// First stored value that marks a voxel without value; 32761 .. 32767 all do.
constexpr int16_t VOL_NO_VALUE = 32761;
// Largest value a voxel can hold as a value.
constexpr int16_t VOL_MAX_VALUE = 32760;

inline bool Vol_IsNoValue(int v) {
    return v >= VOL_NO_VALUE;
}

// ---- The narrowing rule of every voxel write ----
// Vol_ToVoxel: a value in -32768 .. 32767 is stored as it is (so a caller may write a no-value
// mark on purpose); beyond, it saturates to -32768 or to VOL_MAX_VALUE, never to a mark.
// Vol_ValueToVoxel: for values that must stay values (image data read from DICOM or Analyze
// files, results computed from valued voxels): 32761 .. 32767 also become VOL_MAX_VALUE.
// Real values are truncated toward zero first; NaN gives 0.
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
constexpr int16_t Vol_ToVoxel(T v) {
    if constexpr (std::is_signed_v<T>) {
        if (v < static_cast<T>(-32768)) return -32768;
    }
    if (v > static_cast<T>(32767)) return VOL_MAX_VALUE;
    return static_cast<int16_t>(v);
}
inline int16_t Vol_ToVoxel(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -32768.0) return -32768;
    if (v >= 32768.0) return VOL_MAX_VALUE;
    return static_cast<int16_t>(v);  // truncates toward zero, in range
}
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
constexpr int16_t Vol_ValueToVoxel(T v) {
    const int16_t s = Vol_ToVoxel(v);
    return s > VOL_MAX_VALUE ? VOL_MAX_VALUE : s;
}
inline int16_t Vol_ValueToVoxel(double v) {
    const int16_t s = Vol_ToVoxel(v);
    return s > VOL_MAX_VALUE ? VOL_MAX_VALUE : s;
}

class VOL_DATA {
  public:
    // ---- construction ----

    // x * y * z voxels, all 0; minimum and maximum 0, precision 1. Throws std::bad_alloc when the
    // buffer cannot be had (also when the count does not fit the address space).
    VOL_DATA(unsigned int x, unsigned int y, unsigned int z);
    // Sizes, precision, minimum, maximum and voxels (all 0 when other has no buffer). Throws
    // std::bad_alloc like the sized constructor.
    VOL_DATA(const VOL_DATA& other);
    // Copies sizes, minimum, maximum, precision and voxels (0 when other has no buffer); self-
    // assignment does nothing. When the new buffer cannot be had: message " Allocation mémoire
    // impossible" (information, "Information"); this keeps the copied sizes, range and precision
    // and has no buffer. Never throws.
    VOL_DATA& operator=(const VOL_DATA& other);
    ~VOL_DATA() = default;

    // ---- sizes, buffer, cached range, precision ----

    unsigned int GetXSize() const { return xSize; }
    unsigned int GetYSize() const { return ySize; }
    unsigned int GetZSize() const { return zSize; }
    // x * y * z, the length of the buffer when there is one.
    size_t GetNbOfVoxels() const { return size_t{xSize} * ySize * zSize; }
    // The voxels, element i + X j + X Y k for voxel (i, j, k); null when there is no buffer.
    int16_t* GetIDataAddress() const { return voxels.get(); }

    int GetMin() const { return minimum; }
    int GetMax() const { return maximum; }
    double GetMinReal() const { return minimum / static_cast<double>(precision); }
    double GetMaxReal() const { return maximum / static_cast<double>(precision); }
    float GetPrecision() const { return precision; }
    // The voxels are not rescaled.
    void SetPrecision(float p) { precision = p; }
    void SetMin(int v) { minimum = v; }
    void SetMax(int v) { maximum = v; }
    // v x precision truncated toward zero (saturated to the int range, NaN gives 0).
    void SetMinReal(float v);
    void SetMaxReal(float v);

    // ---- voxel access ----

    // The stored value; 0 without buffer or when an index is out of range (a negative int index
    // reads as out of range).
    int16_t GetValue(size_t i, size_t j, size_t k) const {
        if (!voxels || i >= xSize || j >= ySize || k >= zSize) return 0;
        return voxels[i + size_t{xSize} * (j + size_t{ySize} * k)];
    }
    int16_t GetValue(unsigned int i, unsigned int j, unsigned int k) const {
        return GetValue(size_t{i}, size_t{j}, size_t{k});
    }
    int16_t GetValue(int i, int j, int k) const {
        return GetValue(static_cast<size_t>(i), static_cast<size_t>(j), static_cast<size_t>(k));
    }
    // Stored value / precision; 0.0 where GetValue gives 0.
    double GetValueReal(size_t i, size_t j, size_t k) const;
    double GetValueReal(unsigned int i, unsigned int j, unsigned int k) const {
        return GetValueReal(size_t{i}, size_t{j}, size_t{k});
    }
    // Stores Vol_ToVoxel(v) (70000 stores 32760); nothing without buffer or out of range. The
    // cached range is unchanged.
    void SetValue(size_t i, size_t j, size_t k, int v) {
        if (!voxels || i >= xSize || j >= ySize || k >= zSize) return;
        voxels[i + size_t{xSize} * (j + size_t{ySize} * k)] = Vol_ToVoxel(v);
    }
    void SetValue(unsigned int i, unsigned int j, unsigned int k, int v) {
        SetValue(size_t{i}, size_t{j}, size_t{k}, v);
    }
    void SetValue(int i, int j, int k, int v) {
        SetValue(static_cast<size_t>(i), static_cast<size_t>(j), static_cast<size_t>(k), v);
    }
    // Stores v x precision truncated toward zero, through Vol_ToVoxel; same guards.
    void SetValueReal(size_t i, size_t j, size_t k, float v);
    void SetValueReal(unsigned int i, unsigned int j, unsigned int k, float v) {
        SetValueReal(size_t{i}, size_t{j}, size_t{k}, v);
    }

    // ---- range ----

    // Recompute the minimum, the maximum, or both, over the valued voxels (strict comparisons
    // from 32761 and -32761, so a maximum is only found above -32761). Without any valued voxel
    // the minimum is 0 and the maximum 1. Each touches only its own field.
    void SetMin();
    void SetMax();
    void SetMinMax();
    // Every voxel becomes Vol_ToVoxel(v); minimum = that value, maximum = that value + 1.
    // Nothing without buffer.
    void Init(int v);

    // ---- normalisations: true when the voxels were rewritten; no-value voxels stay as they are ----

    // Recomputes the range (m, M), which stays cached, then maps [m, M] onto [low, high]:
    // ((high - low) v + low M - high m) / (M - m) in double, truncated, limited to [low, high].
    // A uniform volume (m = M) maps to low. False when low >= high, without buffer, or when the
    // recomputed range is (0, 1) (no value, or only 0 and 1).
    [[nodiscard]] bool Normalize(int low, int high);
    // v >= fromMax gives high, else v <= fromMin gives low, else the same formula with
    // [m, M] = [fromMin, fromMax]. False when high <= low, without buffer, or for (0, 1). Range
    // cache untouched.
    [[nodiscard]] bool Normalize(int fromMin, int fromMax, int low, int high);
    // 1000 (v - from) / (to - from), truncated, not limited. False unless from < to, or without
    // buffer. Range cache untouched.
    [[nodiscard]] bool LinearNormalize(double from, double to);
    // 1000 x 0.5 x (1 + (v - mean) / (3 deviation)), truncated, not limited. False for a deviation
    // of 0 or without buffer. Range cache untouched.
    [[nodiscard]] bool LinearVarianceNormalize(double mean, double deviation);

    // ---- sampling at real positions (voxel units; voxel (i, j, k) sits at (i, j, k)) ----
    // Per axis with coordinate p and size S the 27- and 7-point neighbourhoods use L = floor(p) - 1
    // raised to 0, F = floor(p), U = ceil(p) lowered to S - 1; coinciding neighbours count once per
    // occurrence. 27 points: z outermost, then x, then y innermost, each L, F, U. 7 points: (F, F,
    // L), (F, F, F), (F, F, U), (L, F, F), (U, F, F), (F, L, F), (F, U, F). Mode 1 selects the 27
    // points, mode 0 the 7; any other mode gives 0.
    // No-value neighbours are left out of every sampler but the nearest one; when none is left the
    // result is VOL_NO_VALUE.

    // Inverse-distance mean (weights 1/d) over the 27 points; a neighbour closer than 0.001 gives
    // its value at once. 0 without reading when a coordinate lies outside [0, size) or there is no
    // buffer. Allocates nothing.
    double GetValue(float x, float y, float z) const;
    // The same divided by the precision.
    double GetValueRealInterpolated(float x, float y, float z) const;

    // Mode samplers. Reading rule: a neighbour whose coordinates are all >= 0 is read with the
    // guarded GetValue (0 beyond the upper end) and becomes the last sampled value (0 at the start
    // of a call); a neighbour with a negative coordinate is not read and stands for the last
    // sampled value.
    // Inverse-distance mean over the neighbourhood; a read neighbour closer than 0.001 gives its
    // value at once, a stand-in that close contributes nothing.
    double GetValue(float x, float y, float z, int mode) const;
    // Median of the signed values (mean of the two middle ones for an even count).
    double GetValueMedian(float x, float y, float z, int mode) const;
    // Value of the nearest neighbour, the earliest among equal distances; no-value voxels count.
    double GetValueNearest(float x, float y, float z, int mode) const;
    // Arithmetic mean of the neighbourhood.
    double GetValueMoy(float x, float y, float z, int mode) const;

    // Inverse-squared-distance mean over the 8 surrounding voxels (floor(p) and floor(p) + 1 per
    // axis, each limited into the volume), in single precision; a voxel closer than 0.001 (squared
    // distance) gives its value at once. Without buffer or voxels: message "Volume non alloué"
    // (information, "Information") and 0.
    double GetValue8Neighbors(float x, float y, float z) const;
    // The same for a volume that has voxels, without the check: the form a sampler calls once per
    // voxel (inline below; no library call per axis and the sixteen divisions four by four).
    inline double Value8Neighbors(float x, float y, float z) const;

    // ---- the voxel block of the volume file (little endian, at the stream's position) ----
    // X, Y, Z (uint32), every voxel sign-extended to int32 in buffer order, the minimum and maximum
    // (int32) and the precision (float32): 24 + 4 X Y Z bytes, written in chunks. False when a
    // write fails.
    [[nodiscard]] bool save(FILE* f) const;
    // Reads a voxel block that ends the stream: false, store unchanged, when the bytes left are not
    // exactly 24 + 4 X Y Z or the voxels cannot be had. A stored value beyond -32768 .. 32767
    // saturates (Vol_ToVoxel). The minimum and maximum are taken as stored.
    [[nodiscard]] bool load(FILE* f);
    // Exchanges sizes, voxels, range and precision with other.
    void Swap(VOL_DATA& other) noexcept;

    // ---- allocation ----

    // The largest voxel buffer, in voxels, that any VOL_DATA requests; a larger one fails as an
    // exhausted heap does. Default: no limit beyond the address space. Returns the previous limit.
    // Lets tests and memory-bounded hosts exercise the failure paths.
    static size_t SetAllocationLimit(size_t voxels);

  private:
    struct FreeVoxels {
        void operator()(int16_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<int16_t[], FreeVoxels>;
    // Zero-filled buffer for the three sizes; null when it cannot be had.
    static Buffer Allocate(unsigned int x, unsigned int y, unsigned int z);
    template <typename F>
    void ForEachValued(F f);

    uint32_t xSize = 0;
    uint32_t ySize = 0;
    uint32_t zSize = 0;
    Buffer voxels;
    int32_t minimum = 0;
    int32_t maximum = 0;
    float precision = 1.0f;
};

namespace vol_data_detail {

// floor(p) for a float: exact, without a library call (a float of 2^23 or more, an infinity or
// NaN is its own floor).
inline double FloorOf(float p) {
    if (!(p > -8388608.0f && p < 8388608.0f)) return static_cast<double>(p);
    const double t = static_cast<double>(static_cast<int32_t>(p));
    return t > static_cast<double>(p) ? t - 1.0 : t;
}

// A grid coordinate limited to [0, last], NaN to last, as an index (signed: one instruction each way
// between it and a float or double).
inline int64_t LimitedIndex(double f, double last) {
    if (!(f <= last)) f = last;
    if (f <= 0.0) f = 0.0;
    return static_cast<int64_t>(f);
}

// Eight single-precision lanes: the corners of one cell, in the order x, then y, then z outermost
// first (corner 4 dx + 2 dy + dz).
typedef float Lanes8 __attribute__((vector_size(32)));
typedef int32_t IntLanes8 __attribute__((vector_size(32)));

}  // namespace vol_data_detail

inline double VOL_DATA::Value8Neighbors(float x, float y, float z) const {
    using namespace vol_data_detail;
    const double fx = FloorOf(x), fy = FloorOf(y), fz = FloorOf(z);
    const int64_t i[2] = {LimitedIndex(fx, xSize - 1.0), LimitedIndex(fx + 1.0, xSize - 1.0)};
    const int64_t j[2] = {LimitedIndex(fy, ySize - 1.0), LimitedIndex(fy + 1.0, ySize - 1.0)};
    const int64_t k[2] = {LimitedIndex(fz, zSize - 1.0), LimitedIndex(fz + 1.0, zSize - 1.0)};
    // The squared distances per axis; a corner's is (ez^2 + ey^2) + ex^2, as the sum is written.
    float ex2[2], ey2[2], ez2[2];
    for (int n = 0; n < 2; ++n) {
        const float ex = x - static_cast<float>(i[n]);
        const float ey = y - static_cast<float>(j[n]);
        const float ez = z - static_cast<float>(k[n]);
        ex2[n] = ex * ex;
        ey2[n] = ey * ey;
        ez2[n] = ez * ez;
    }
    const float yz[4] = {ez2[0] + ey2[0], ez2[1] + ey2[0], ez2[0] + ey2[1], ez2[1] + ey2[1]};
    const Lanes8 q = Lanes8{yz[0], yz[1], yz[2], yz[3], yz[0], yz[1], yz[2], yz[3]} +
                     Lanes8{ex2[0], ex2[0], ex2[0], ex2[0], ex2[1], ex2[1], ex2[1], ex2[1]};
    const int16_t* p = voxels.get();
    const int64_t X = xSize, XY = int64_t{xSize} * ySize;
    const int64_t rows[4] = {X * j[0] + XY * k[0], X * j[0] + XY * k[1], X * j[1] + XY * k[0],
                             X * j[1] + XY * k[1]};
    IntLanes8 value;
    for (int c = 0; c < 8; ++c) value[c] = p[i[c >> 2] + rows[c & 3]];
    const Lanes8 v = __builtin_convertvector(value, Lanes8);
    const Lanes8 parts = v / q;
    const Lanes8 inverse = 1.0f / q;
    // Summed corner by corner in order: the rounding of every partial sum is kept.
    float sum = 0.0f, weights = 0.0f;
    int counted = 0;
    for (int c = 0; c < 8; ++c) {
        if (value[c] >= VOL_NO_VALUE) continue;
        if (std::fabs(q[c]) < 0.001f) return value[c];
        sum += parts[c];
        weights += inverse[c];
        ++counted;
    }
    return counted == 0 ? static_cast<double>(VOL_NO_VALUE) : static_cast<double>(sum / weights);
}
