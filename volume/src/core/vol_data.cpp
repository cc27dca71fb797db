// The voxel store: allocation, copies, voxel access, range and normalisations.
#include <StdForms/std_dialogs.h>
#include <Volume/vol_data.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

namespace {

size_t g_allocationLimit = std::numeric_limits<size_t>::max();

// Truncated toward zero into the int range; NaN gives 0.
int TruncToInt(double v) {
    // Converting NaN or an out-of-range double to int is undefined, so both are settled before the
    // cast. NaN needs its own test because it fails the two comparisons.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

// Counts voxels, not bytes, and applies to later allocations of every VOL_DATA. The old limit is
// returned so that a caller can restore it.
size_t VOL_DATA::SetAllocationLimit(size_t voxels) {
    const size_t previous = g_allocationLimit;
    g_allocationLimit = voxels;
    return previous;
}

VOL_DATA::Buffer VOL_DATA::Allocate(unsigned int x, unsigned int y, unsigned int z) {
    size_t count = 0;
    // Each product is checked, since three unsigned int sizes can exceed size_t. On null the
    // constructors throw and the assignment shows a dialog.
    if (__builtin_mul_overflow(size_t{x}, size_t{y}, &count) ||
        __builtin_mul_overflow(count, size_t{z}, &count) || count > g_allocationLimit ||
        count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(int16_t))
        return nullptr;
    // calloc: zeroed pages straight from the system for large volumes; one element at least so
    // that an empty volume still has a buffer.
    return Buffer(static_cast<int16_t*>(std::calloc(std::max<size_t>(count, 1), sizeof(int16_t))));
}

VOL_DATA::VOL_DATA(unsigned int x, unsigned int y, unsigned int z)
    : xSize(x), ySize(y), zSize(z), voxels(Allocate(x, y, z)) {
    if (!voxels) throw std::bad_alloc();
}

// The buffer is sized from the members just copied, so the three sizes must stay declared before
// voxels in the class. A source without a buffer gives a zeroed copy.
VOL_DATA::VOL_DATA(const VOL_DATA& other)
    : xSize(other.xSize),
      ySize(other.ySize),
      zSize(other.zSize),
      voxels(Allocate(xSize, ySize, zSize)),
      minimum(other.minimum),
      maximum(other.maximum),
      precision(other.precision) {
    if (!voxels) throw std::bad_alloc();
    if (other.voxels) std::memcpy(voxels.get(), other.voxels.get(), GetNbOfVoxels() * sizeof(int16_t));
}

VOL_DATA& VOL_DATA::operator=(const VOL_DATA& other) {
    if (this == &other) return *this;
    xSize = other.xSize;
    ySize = other.ySize;
    zSize = other.zSize;
    minimum = other.minimum;
    maximum = other.maximum;
    precision = other.precision;
    // Released first so that the old and new buffers are never held together; without the self
    // test above this would free the source. If the allocation fails, the old voxels are gone, the
    // new sizes stay and voxels is null with no exception, so methods must test it.
    voxels.reset();
    voxels = Allocate(xSize, ySize, zSize);
    if (!voxels) {
        Std_MessageDialog(" Allocation mémoire impossible", mtInformation, "Information");
        return *this;
    }
    if (other.voxels) std::memcpy(voxels.get(), other.voxels.get(), GetNbOfVoxels() * sizeof(int16_t));
    return *this;
}

// Uses the current precision, so set that first. Truncation can lose a unit: 0.29f at precision
// 100 is just under 29 and is stored as 28.
void VOL_DATA::SetMinReal(float v) {
    minimum = TruncToInt(static_cast<double>(v) * precision);
}

void VOL_DATA::SetMaxReal(float v) {
    maximum = TruncToInt(static_cast<double>(v) * precision);
}

double VOL_DATA::GetValueReal(size_t i, size_t j, size_t k) const {
    if (!voxels || i >= xSize || j >= ySize || k >= zSize) return 0.0;
    return GetValue(i, j, k) / static_cast<double>(precision);
}

// Positions outside the volume are ignored silently, and the stored range is not updated. x runs
// fastest: in slices of 10 by 20, (3, 2, 1) is at 3 + 10 * (2 + 20 * 1) = 223.
void VOL_DATA::SetValueReal(size_t i, size_t j, size_t k, float v) {
    if (!voxels || i >= xSize || j >= ySize || k >= zSize) return;
    voxels[i + size_t{xSize} * (j + size_t{ySize} * k)] = Vol_ToVoxel(static_cast<double>(v) * precision);
}

// ---------------------------------------------------------------------------------------------
// Range

namespace {

// Start values of the range search; a field still at its start value found nothing.
constexpr int kMinStart = 32761;
constexpr int kMaxStart = -32761;

}  // namespace

void VOL_DATA::SetMin() {
    int m = kMinStart;
    if (voxels) {
        const int16_t* v = voxels.get();
        const size_t n = GetNbOfVoxels();
        for (size_t i = 0; i < n; ++i)
            if (v[i] < m) m = v[i];  // no-value voxels are never below the start value
    }
    minimum = m == kMinStart ? 0 : m;
}

void VOL_DATA::SetMax() {
    int m = kMaxStart;
    if (voxels) {
        const int16_t* v = voxels.get();
        const size_t n = GetNbOfVoxels();
        for (size_t i = 0; i < n; ++i)
            if (v[i] < kMinStart && v[i] > m) m = v[i];
    }
    maximum = m == kMaxStart ? 1 : m;
}

// Gives in one pass what SetMin and SetMax give together. With no valued voxel the range is 0 to
// 1, the pair that Normalize tests for.
void VOL_DATA::SetMinMax() {
    int lo = kMinStart;
    int hi = kMaxStart;
    if (voxels) {
        const int16_t* v = voxels.get();
        const size_t n = GetNbOfVoxels();
        // Branch-free so the compiler can vectorise: a no-value voxel is replaced by a value that
        // moves neither bound.
        for (size_t i = 0; i < n; ++i) {
            const int x = v[i];
            const bool valued = x < kMinStart;
            lo = std::min(lo, valued ? x : kMinStart);
            hi = std::max(hi, valued ? x : kMaxStart);
        }
    }
    minimum = lo == kMinStart ? 0 : lo;
    maximum = hi == kMaxStart ? 1 : hi;
}

void VOL_DATA::Init(int v) {
    if (!voxels) return;
    const int16_t s = Vol_ToVoxel(v);
    std::fill_n(voxels.get(), GetNbOfVoxels(), s);
    minimum = s;
    maximum = s + 1;
}

// ---------------------------------------------------------------------------------------------
// Normalisations

template <typename F>
void VOL_DATA::ForEachValued(F f) {
    // Callers must have checked voxels. The stored minimum and maximum are not refreshed, so call
    // SetMinMax if they are needed afterwards.
    int16_t* v = voxels.get();
    const size_t n = GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i)
        if (v[i] < VOL_NO_VALUE) v[i] = f(v[i]);
}

bool VOL_DATA::Normalize(int low, int high) {
    if (low >= high) return false;
    SetMinMax();
    // A volume whose levels really run from 0 to 1 is refused too.
    if (!voxels || (maximum == 1 && minimum == 0)) return false;
    const double m = minimum;
    const double M = maximum;
    const double lo = low;
    const double hi = high;
    if (M == m) {
        // Every valued voxel sits at the single level: it maps to the low end.
        const int16_t s = Vol_ValueToVoxel(low);
        ForEachValued([s](int16_t) { return s; });
        return true;
    }
    // All in double: (high - low) v and high m would overflow 32-bit integers for wide ranges.
    const double offset = lo * M - hi * m;
    // From 100..300 to 0..1000 the offset is -100000 and the span 200, so 150 maps to (150000 -
    // 100000) / 200 = 250.
    const double span = M - m;
    ForEachValued([=](int16_t v) {
        double t = std::trunc(((hi - lo) * v + offset) / span);
        if (t > hi) t = hi;
        if (t < lo) t = lo;
        return Vol_ValueToVoxel(t);
    });
    return true;
}

bool VOL_DATA::Normalize(int fromMin, int fromMax, int low, int high) {
    if (high <= low || !voxels || (fromMax == 1 && fromMin == 0)) return false;
    const double m = fromMin;
    const double M = fromMax;
    const double lo = low;
    const double hi = high;
    const int16_t top = Vol_ValueToVoxel(high);
    const int16_t bottom = Vol_ValueToVoxel(low);
    ForEachValued([=](int16_t v) {
        // Levels beyond the given range saturate. If fromMin >= fromMax, these two tests catch
        // every voxel and the division is not reached.
        if (v >= fromMax) return top;
        if (v <= fromMin) return bottom;
        // Here fromMin < v < fromMax, so the span is positive.
        return Vol_ValueToVoxel(((hi - lo) * v + lo * M - hi * m) / (M - m));
    });
    return true;
}

bool VOL_DATA::LinearNormalize(double from, double to) {
    if (!(from < to) || !voxels) return false;
    const double span = to - from;
    // No limiting to 0..1000 here: with -200 to 200, 50 gives 1000 * 250 / 400 = 625 and 300 gives
    // 1250.
    ForEachValued([=](int16_t v) { return Vol_ValueToVoxel(1000.0 * (v - from) / span); });
    return true;
}

bool VOL_DATA::LinearVarianceNormalize(double mean, double deviation) {
    if (deviation == 0.0 || !voxels) return false;
    const double spread = 3.0 * deviation;
    // The mean maps to 500 and three deviations either side to 0 and 1000: with mean 40 and
    // deviation 20, 70 gives 500 * (1 + 30 / 60) = 750.
    ForEachValued([=](int16_t v) { return Vol_ValueToVoxel(1000.0 * 0.5 * (1.0 + (v - mean) / spread)); });
    return true;
}
