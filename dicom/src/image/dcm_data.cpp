// The pixel matrix.
#include <Dicom/dcm_data.h>
#include <Standard/std_raster.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

bool DCM_DATA::AllocatePixels() {
    try {
        pixels.reset(new int32_t[size]);
        return true;
    } catch (const std::bad_alloc& e) {
        Std_MessageDialog(e.what(), mtError, "Error");
        pixels.reset();
        return false;
    }
}

DCM_DATA::DCM_DATA(unsigned int columns_, unsigned int rows_)
    : size(static_cast<size_t>(rows_) * columns_), rows(rows_), columns(columns_) {
    if (!AllocatePixels()) return;
    PrefaultPixels();
    Init(0.0);
    frames = std::make_unique<DCM_FRAME>();
}

DCM_DATA::DCM_DATA(unsigned int columns_, unsigned int rows_, Unset)
    : size(static_cast<size_t>(rows_) * columns_), rows(rows_), columns(columns_) {
    if (!AllocatePixels()) return;
    PrefaultPixels();
    frames = std::make_unique<DCM_FRAME>();
}

void DCM_DATA::PrefaultPixels() {
    // A large block comes fresh from the system, and its writer is about to fill every value: its
    // pages are mapped in one call rather than one fault at a time (a folder of slices would
    // otherwise fault in every page of every slice).
    Std_PrefaultPages(pixels.get(), size * sizeof(int32_t));
}

DCM_DATA::DCM_DATA(const DCM_DATA& source)
    : size(source.size),
      rows(source.rows),
      columns(source.columns),
      roiXOffset(source.roiXOffset),
      roiYOffset(source.roiYOffset),
      minimum(source.minimum),
      maximum(source.maximum),
      dynamicMax(source.dynamicMax),
      rgb(source.rgb),
      precision(source.precision),
      shownFrame(source.shownFrame) {
    if (!AllocatePixels()) return;
    if (source.pixels) {
        std::memcpy(pixels.get(), source.pixels.get(), size * sizeof(int32_t));
    } else {
        std::fill_n(pixels.get(), size, 0);
    }
    frames = source.frames ? std::make_unique<DCM_FRAME>(*source.frames) : std::make_unique<DCM_FRAME>();
}

DCM_DATA::~DCM_DATA() = default;

int32_t DCM_DATA::Scale(double v) const {
    return Dcm_TruncToInt32(v * precision);
}

void DCM_DATA::Init(double value) {
    if (!pixels) return;
    const int32_t v = Dcm_TruncToInt32(value);
    std::fill_n(pixels.get(), size, v);
    minimum = v;
    maximum = Dcm_TruncToInt32(value + 1.0);
}

namespace {

// The values that count for the minimum lie below the binary marker; those for the maximum lie in
// (-16777216, 16777216]. A scan with nothing to count keeps its starting value.
constexpr int32_t kNoMinimum = std::numeric_limits<int32_t>::max();
constexpr int32_t kNoMaximum = std::numeric_limits<int32_t>::min();

inline int32_t ForMinimum(int32_t v) {
    return v < DCM_BINARY_VALUE ? v : kNoMinimum;
}
inline int32_t ForMaximum(int32_t v) {
    return v > -16777216 && v <= 16777216 ? v : kNoMaximum;
}

// Both extrema in one pass. Every processing operation ends with it, and on large images a scalar
// scan costs more than the operation: the compiler does not vectorise a reduction through a
// select, so the lanes are spelled out with the compiler's generic vectors (plain SIMD where the
// target has it, scalar code elsewhere); on x86-64 an AVX2 build is also made and the processor picks
// one at load time. Results are those of the plain loop.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void ScanRange(const int32_t* p, size_t n, int32_t& low, int32_t& high) {
    size_t i = 0;
    int32_t lo = kNoMinimum;
    int32_t hi = kNoMaximum;
#if defined(__GNUC__)
    using V = int32_t __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(int32_t);
    if (n >= 2 * kLanes) {
        const V marker = V{} + DCM_BINARY_VALUE;
        const V below = V{} + (-16777216);
        const V above = V{} + 16777217;
        const V noMin = V{} + kNoMinimum;
        const V noMax = V{} + kNoMaximum;
        V lo0 = noMin, lo1 = noMin, hi0 = noMax, hi1 = noMax;
        for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
            V a, b;
            std::memcpy(&a, p + i, sizeof a);
            std::memcpy(&b, p + i + kLanes, sizeof b);
            const V ma = a < marker ? a : noMin;
            const V mb = b < marker ? b : noMin;
            lo0 = ma < lo0 ? ma : lo0;
            lo1 = mb < lo1 ? mb : lo1;
            const V xa = (a > below) & (a < above) ? a : noMax;
            const V xb = (b > below) & (b < above) ? b : noMax;
            hi0 = xa > hi0 ? xa : hi0;
            hi1 = xb > hi1 ? xb : hi1;
        }
        for (size_t k = 0; k < kLanes; ++k) {
            lo = std::min({lo, lo0[k], lo1[k]});
            hi = std::max({hi, hi0[k], hi1[k]});
        }
    }
#endif
    for (; i < n; ++i) {
        lo = std::min(lo, ForMinimum(p[i]));
        hi = std::max(hi, ForMaximum(p[i]));
    }
    low = lo;
    high = hi;
}

}  // namespace

void DCM_DATA::SetMin() {
    if (!pixels) return;
    int32_t lo = 0, hi = 0;
    ScanRange(pixels.get(), size, lo, hi);
    minimum = lo != kNoMinimum ? lo : 0;
}

void DCM_DATA::SetMax() {
    if (!pixels) return;
    int32_t lo = 0, hi = 0;
    ScanRange(pixels.get(), size, lo, hi);
    maximum = hi != kNoMaximum ? hi : 1;
}

void DCM_DATA::SetMinMax() {
    if (!pixels) return;
    DCM_RANGE_SCAN range;
    range.Add(pixels.get(), size);
    range.SetOn(*this);
}

void DCM_RANGE_SCAN::Add(const int32_t* p, size_t n) {
    int32_t lo = 0, hi = 0;
    ScanRange(p, n, lo, hi);
    low = std::min(low, lo);
    high = std::max(high, hi);
}

void DCM_RANGE_SCAN::SetOn(DCM_DATA& data) const {
    data.SetMin(low != kNoMinimum ? low : 0);
    data.SetMax(high != kNoMaximum ? high : 1);
}

int32_t DCM_DATA::GetInterpolatedPoint(double x, double y) const {
    if (!pixels) return 0;
    // floor() of a coordinate beyond the int range has no int value.
    constexpr double kLimit = 2147483646.0;
    if (!(std::fabs(x) < kLimit) || !(std::fabs(y) < kLimit)) return 0;
    const int ix = static_cast<int>(std::floor(x));
    const int iy = static_cast<int>(std::floor(y));
    const double fx = x - ix;
    const double fy = y - iy;
    auto at = [this](int64_t cx, int64_t cy) -> double {
        if (cx < 0 || cy < 0 || cx >= columns || cy >= rows) return 0.0;
        return pixels[static_cast<size_t>(cy) * columns + static_cast<size_t>(cx)];
    };
    const double v = at(ix, iy) * (1 - fx) * (1 - fy) + at(int64_t{ix} + 1, iy) * fx * (1 - fy) +
                     at(ix, int64_t{iy} + 1) * (1 - fx) * fy + at(int64_t{ix} + 1, int64_t{iy} + 1) * fx * fy;
    return Dcm_TruncToInt32(v);
}

namespace {

// The positions start, start + dir, start + 2 dir ... that reach `end` (both included; a single
// position when start == end), limited to those strictly between 0 and `limit`: the band of one
// axis of a profile sample. Returns false when the band has no such position.
struct BandAxis {
    double start = 0.0;
    double dir = 1.0;
    int64_t first = 0;
    int64_t last = -1;
};

bool MakeBandAxis(double centre, double half, double limit, BandAxis& axis) {
    axis.start = centre - half;
    const double end = centre + half;
    axis.dir = half > 0 ? 1.0 : -1.0;
    const double steps = std::floor((end - axis.start) * axis.dir);  // last k with start + dir k within end
    // Only the positions inside (0, limit) matter; the bounds below are widened by one and each
    // position is tested exactly when visited.
    double lo, hi;
    if (axis.dir > 0) {
        lo = -axis.start;
        hi = limit - axis.start;
    } else {
        lo = axis.start - limit;
        hi = axis.start;
    }
    lo = std::max(0.0, std::floor(lo));
    hi = std::min(steps, std::ceil(hi));
    if (!(lo <= hi)) return false;
    axis.first = static_cast<int64_t>(lo);
    axis.last = static_cast<int64_t>(hi);
    return true;
}

}  // namespace

std::unique_ptr<double[]> DCM_DATA::GetLine(MTH_2D_DOUBLE from, MTH_2D_DOUBLE to, double width, int sampling,
                                            bool interpolate, int& count) const {
    if (from.x == to.x && from.y == to.y) return nullptr;
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double span = std::max(std::fabs(dx), std::fabs(dy)) * sampling;
    if (!std::isfinite(span) || span >= 2147483647.0 || !std::isfinite(width) || !std::isfinite(from.x) ||
        !std::isfinite(from.y)) {
        count = 0;
        return nullptr;
    }
    const int n = static_cast<int>(span);
    if (n <= 0) {
        count = 0;
        return nullptr;
    }
    const double stepX = dx / n;
    const double stepY = dy / n;
    double len = std::sqrt(stepX * stepX + stepY * stepY);
    if (!(len > 1.0)) len = 1.0;
    const double px = -(stepY * width * 0.5) / len;
    const double py = (stepX * width * 0.5) / len;

    // A matrix without array reads as empty: no band point counts.
    const double limitX = pixels ? columns : 0.0;
    const double limitY = pixels ? rows : 0.0;
    std::unique_ptr<double[]> samples(new double[static_cast<size_t>(n)]);
    for (int k = 0; k < n; ++k) {
        const double cx = from.x + k * stepX;
        const double cy = from.y + k * stepY;
        double sum = 0.0;
        int64_t counted = 0;
        BandAxis ax, ay;
        if (MakeBandAxis(cy, py, limitY, ay) && MakeBandAxis(cx, px, limitX, ax)) {
            for (int64_t ky = ay.first; ky <= ay.last; ++ky) {
                const double by = ay.start + ay.dir * static_cast<double>(ky);
                if (!(by > 0 && by < limitY)) continue;
                for (int64_t kx = ax.first; kx <= ax.last; ++kx) {
                    const double bx = ax.start + ax.dir * static_cast<double>(kx);
                    if (!(bx > 0 && bx < limitX)) continue;
                    if (interpolate) {
                        sum += GetInterpolatedPoint(bx, by);
                    } else {
                        // The nearest pixel of a point within half a pixel of the far edge does
                        // not exist: such a point is not counted.
                        const auto nx = static_cast<unsigned int>(bx + 0.5);
                        const auto ny = static_cast<unsigned int>(by + 0.5);
                        if (nx >= columns || ny >= rows) continue;
                        sum += pixels[Index(nx, ny)];
                    }
                    ++counted;
                }
            }
        }
        samples[static_cast<size_t>(k)] = counted > 0 ? sum / static_cast<double>(counted) : -1.0;
    }
    count = n;
    return samples;
}

void DCM_DATA::SetFrames(const unsigned int f) {
    if (!pixels || !frames) return;
    shownFrame = f;
    const size_t frameSize = frames->GetFrameSize();
    if (frameSize != size) {
        // Keep the array exactly as large as the matrix claims to be.
        std::unique_ptr<int32_t[]> previous = std::move(pixels);
        const size_t previousSize = size;
        size = frameSize;
        if (!AllocatePixels()) {
            pixels = std::move(previous);
            size = previousSize;
            return;
        }
        std::fill_n(pixels.get(), size, 0);
    }
    rows = frames->GetRows();
    columns = frames->GetCols();
    if (const int32_t* frame = frames->GetFrames(f)) std::memcpy(pixels.get(), frame, size * sizeof(int32_t));
    minimum = frames->GetMin(f);
    maximum = frames->GetMax(f);
}
