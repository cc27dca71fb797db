// Frames of multi-frame images.
#include <Dicom/dcm_frame.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {
// Starting at the largest int32_t lets the first value compared take its place; a frame without
// values keeps this number as its minimum.
constexpr int32_t kMinStart = std::numeric_limits<int32_t>::max();
// Below every value, so that a block whose values are all negative reports its real maximum.
constexpr int32_t kMaxStart = std::numeric_limits<int32_t>::min();
}  // namespace

DCM_FRAME::DCM_FRAME() : absoluteMin(kMinStart), absoluteMax(kMaxStart) {}

DCM_FRAME::DCM_FRAME(unsigned int frames, unsigned int columns_, unsigned int rows_)
    : rows(rows_), columns(columns_), absoluteMin(kMinStart), absoluteMax(kMaxStart) {
    // The initialisers must have set rows and columns by now, because the allocation takes its
    // frame size from them.
    SetNrOfFrames(frames);
}

DCM_FRAME::DCM_FRAME(const DCM_FRAME& source) : DCM_FRAME() {
    if (source.values == nullptr || source.nbFrames == 0) return;
    rows = source.rows;
    columns = source.columns;
    // Needs the rows and columns copied just above. When memory runs out the copy is left with no
    // frames, and nothing is thrown from here.
    if (!Allocate(source.nbFrames)) return;
    std::memcpy(values.get(), source.values.get(), GetFrameSize() * nbFrames * sizeof(int32_t));
    if (source.minima) std::memcpy(minima.get(), source.minima.get(), nbFrames * sizeof(int32_t));
    if (source.maxima) std::memcpy(maxima.get(), source.maxima.get(), nbFrames * sizeof(int32_t));
}

DCM_FRAME::~DCM_FRAME() = default;

// Replaces all three arrays and discards the old content first, so a failure does not bring it
// back. nbFrames stays 0 until every array exists, which is what makes the getters refuse a
// half-built block.
bool DCM_FRAME::Allocate(unsigned int n) {
    values.reset();
    minima.reset();
    maxima.reset();
    nbFrames = 0;
    const size_t frameSize = GetFrameSize();
    // rows x columns x frames values must be addressable in bytes.
    const size_t limit = std::numeric_limits<size_t>::max() / sizeof(int32_t);
    // Dividing avoids the overflow that multiplying first could cause. With a 32-bit size_t and
    // 262144 values per frame, the quotient is 4095, so 4096 frames, which would need 2^32 bytes,
    // are refused.
    if (frameSize != 0 && n > limit / frameSize) return false;
    const size_t total = frameSize * n;
    try {
        // The trailing parentheses zero the array, so frames not yet filled read as 0.
        values.reset(new int32_t[total]());
        minima.reset(new int32_t[n]());
        maxima.reset(new int32_t[n]());
    } catch (const std::bad_alloc&) {
        values.reset();
        minima.reset();
        maxima.reset();
        return false;
    }
    nbFrames = n;
    return true;
}

// A count of 0 leaves the arrays allocated; any other count reallocates and zeroes them, even when
// it equals the current one.
void DCM_FRAME::SetNrOfFrames(unsigned int n) {
    if (n == 0) {
        nbFrames = 0;
        return;
    }
    Allocate(n);
}

// The pointer goes into the block itself and is valid only until the next allocation.
int32_t* DCM_FRAME::GetFrames(unsigned int f) const {
    if (!HoldsFrame(f)) return nullptr;
    return values.get() + GetFrameSize() * f;
}

void DCM_FRAME::SetFrames(const int32_t* source, unsigned int f) {
    if (source == nullptr || !HoldsFrame(f)) return;
    std::memcpy(values.get() + GetFrameSize() * f, source, GetFrameSize() * sizeof(int32_t));
}

// A result of 0 may also mean that the frame is out of range.
int32_t DCM_FRAME::GetMin(unsigned int f) const {
    return f < nbFrames && minima ? minima[f] : 0;
}

int32_t DCM_FRAME::GetMax(unsigned int f) const {
    return f < nbFrames && maxima ? maxima[f] : 0;
}

// Changes this frame's entry only; absoluteMin is left as it is.
void DCM_FRAME::SetMin(int32_t value, unsigned int f) {
    if (!HoldsFrame(f)) return;
    if (!minima) minima.reset(new int32_t[nbFrames]());
    minima[f] = value;
}

void DCM_FRAME::SetMax(int32_t value, unsigned int f) {
    if (!HoldsFrame(f)) return;
    if (!maxima) maxima.reset(new int32_t[nbFrames]());
    maxima[f] = value;
}

void DCM_FRAME::SetMins() {
    if (nbFrames == 0 || values == nullptr) return;
    if (!minima) minima.reset(new int32_t[nbFrames]());
    const size_t frameSize = GetFrameSize();
    for (unsigned int f = 0; f < nbFrames; ++f) {
        const int32_t* frame = values.get() + frameSize * f;
        int32_t m = kMinStart;
        for (size_t i = 0; i < frameSize; ++i) m = std::min(m, frame[i]);
        minima[f] = m;
        // Carries over from earlier calls and can only go down: frame minima of 3 and -5 leave -5.
        absoluteMin = std::min(absoluteMin, m);
    }
}

void DCM_FRAME::SetMaxs() {
    if (nbFrames == 0 || values == nullptr) return;
    if (!maxima) maxima.reset(new int32_t[nbFrames]());
    const size_t frameSize = GetFrameSize();
    for (unsigned int f = 0; f < nbFrames; ++f) {
        const int32_t* frame = values.get() + frameSize * f;
        int32_t m = kMaxStart;
        for (size_t i = 0; i < frameSize; ++i) m = std::max(m, frame[i]);
        maxima[f] = m;
        absoluteMax = std::max(absoluteMax, m);
    }
}

bool DCM_FRAME::operator==(const DCM_FRAME& other) const {
    return nbFrames == other.nbFrames && rows == other.rows && columns == other.columns &&
           values == other.values && minima == other.minima && maxima == other.maxima;
}
