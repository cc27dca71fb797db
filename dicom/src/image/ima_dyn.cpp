// The display window: the rounded ramp of construction, the window rule, and their table.
#include <Dicom/ima_dyn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The pair ordered; a degenerate pair x, x becomes x - 1, x for x > 0, otherwise x, x + 1 (or 0, 1
// when `zeroOne`, the rule of a new range).
void Normalise(int32_t& lo, int32_t& hi, bool zeroOne) {
    if (lo > hi) std::swap(lo, hi);
    if (lo != hi) return;
    if (lo > 0) {
        lo = hi - 1;
    } else if (zeroOne) {
        lo = 0;
        hi = 1;
    } else {
        hi = lo + 1;
    }
}

}  // namespace

IMA_DYN::IMA_DYN(int32_t min, int32_t max) {
    max = std::min(max, kMaxValue);
    Normalise(min, max, false);
    begin = min;
    end = max;
    SetRange(min, max);
    // s = 255 / d as a float, kept as an exact fraction so that k x s + 0.5 is truncated exactly
    // for every k of the range.
    const int64_t d = static_cast<int64_t>(dataMax) - dataMin;
    const float s = d <= (int64_t{1} << 24) ? 255.0f / static_cast<float>(d)
                                            : static_cast<float>(255.0 / static_cast<double>(d));
    int exponent = 0;
    const float fraction = std::frexp(s, &exponent);
    rampMantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));
    rampShift = 24 - exponent;
    ramp = true;
    Refill();
}

IMA_DYN::IMA_DYN(const IMA_DYN& other) {
    CopyDyn(other);
}

IMA_DYN::~IMA_DYN() = default;

void IMA_DYN::SetRange(int64_t lo, int64_t hi) {
    dataMin = static_cast<int32_t>(lo);
    dataMax = static_cast<int32_t>(hi);
    const uint32_t newSize = static_cast<uint32_t>(hi - lo + 1);
    if (newSize > kTableBound) {
        table.reset();
    } else if (!table || newSize != size) {
        table = std::make_unique<unsigned char[]>(newSize);
    }
    size = newSize;
}

int32_t IMA_DYN::GetSizeUsed() const {
    const int64_t width = static_cast<int64_t>(end) - begin;
    return static_cast<int32_t>(std::min<int64_t>(width, INT_MAX));
}

unsigned char IMA_DYN::RampEntry(uint64_t k) const {
    return static_cast<unsigned char>((k * rampMantissa + (uint64_t{1} << (rampShift - 1))) >> rampShift);
}

unsigned char IMA_DYN::Compute(int32_t value) const {
    if (ramp) return RampEntry(static_cast<uint64_t>(static_cast<int64_t>(value) - dataMin));
    if (value < begin) return 0;
    if (value >= end) return 255;
    const int64_t width = static_cast<int64_t>(end) - begin;
    return static_cast<unsigned char>((static_cast<int64_t>(value) - begin) * 255 / width);
}

void IMA_DYN::Refill() {
    if (!table) return;  // computed per value
    if (ramp) {
        FillRamp();
    } else {
        FillRule();
    }
}

void IMA_DYN::FillRamp() {
    for (uint32_t k = 0; k < size; ++k) table[k] = RampEntry(k);
}

// Index j covers the values begin + ceil(j w / 255) up to begin + ceil((j + 1) w / 255) - 1
// (w = end - begin): exactly the values where floor((v - begin) 255 / w) = j. So the table is
// 257 runs, each written at once.
void IMA_DYN::FillRule() {
    const int64_t lo = dataMin;
    const int64_t hi = static_cast<int64_t>(dataMax) + 1;  // one past the last value
    const int64_t width = static_cast<int64_t>(end) - begin;
    auto fill = [&](int64_t from, int64_t to, unsigned char index) {
        from = std::max(from, lo);
        to = std::min(to, hi);
        if (from < to) std::memset(table.get() + (from - lo), index, static_cast<size_t>(to - from));
    };
    fill(lo, begin, 0);
    for (int64_t j = 0; j < 255; ++j) {
        const int64_t from = begin + (j * width + 254) / 255;
        const int64_t to = begin + ((j + 1) * width + 254) / 255;
        fill(from, to, static_cast<unsigned char>(j));
    }
    fill(end, hi, 255);
}

bool IMA_DYN::ChangeDyn(int32_t newBegin, int32_t newEnd) {
    newBegin = std::max(newBegin, dataMin);
    newEnd = std::min(newEnd, dataMax);
    if (newBegin == begin && newEnd == end) return false;
    Normalise(newBegin, newEnd, false);
    begin = newBegin;
    end = newEnd;
    ramp = false;
    Refill();
    return true;
}

bool IMA_DYN::Rebuild(int32_t min, int32_t max) {
    if (min == dataMin && max == dataMax) return false;
    max = std::min(max, kMaxValue);
    Normalise(min, max, true);
    SetRange(min, max);
    ramp = false;
    Refill();
    return true;
}

void IMA_DYN::CopyDyn(const IMA_DYN& other) {
    if (&other == this) return;
    SetRange(other.dataMin, other.dataMax);
    begin = other.begin;
    end = other.end;
    ramp = other.ramp;
    rampMantissa = other.rampMantissa;
    rampShift = other.rampShift;
    if (table) std::memcpy(table.get(), other.table.get(), size);
}
