// Frames of multi-frame images.
#include <Dicom/dcm_frame.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {
constexpr int32_t kMinStart = std::numeric_limits<int32_t>::max();
// Below every value, so that a block whose values are all negative reports its real maximum.
constexpr int32_t kMaxStart = std::numeric_limits<int32_t>::min();

// A block of a multi-frame picture (hundreds of megabytes for a few hundred frames of 512 x 512) is
// mapped on its own, on 2 MiB pages where the system offers them: touched 4 KiB at a time, its page
// faults alone cost several times the decoding of the frames that fill it. A mapping comes zeroed;
// a smaller block is zeroed here. Null when it cannot be had; mapped: the bytes mapped.
constexpr size_t kLargePage = size_t{2} << 20;

int32_t* ZeroedBlock(size_t count, size_t& mapped) {
    const size_t bytes = count * sizeof(int32_t);
    mapped = 0;
    if (bytes >= 2 * kLargePage) {
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        static_cast<void>(::madvise(block, bytes, MADV_HUGEPAGE));  // a hint: refused, it changes nothing
        mapped = bytes;
        return static_cast<int32_t*>(block);
    }
    void* block = std::calloc(count > 0 ? count : 1, sizeof(int32_t));
    return static_cast<int32_t*>(block);
}
}  // namespace

void DCM_FRAME::FreeValues::operator()(int32_t* block) const {
    if (bytes > 0)
        ::munmap(block, bytes);
    else
        std::free(block);
}

DCM_FRAME::DCM_FRAME() : absoluteMin(kMinStart), absoluteMax(kMaxStart) {}

DCM_FRAME::DCM_FRAME(unsigned int frames, unsigned int columns_, unsigned int rows_)
    : rows(rows_), columns(columns_), absoluteMin(kMinStart), absoluteMax(kMaxStart) {
    SetNrOfFrames(frames);
}

DCM_FRAME::DCM_FRAME(const DCM_FRAME& source) : DCM_FRAME() {
    if (source.values == nullptr || source.nbFrames == 0) return;
    rows = source.rows;
    columns = source.columns;
    if (!Allocate(source.nbFrames)) return;
    std::memcpy(values.get(), source.values.get(), GetFrameSize() * nbFrames * sizeof(int32_t));
    if (source.minima) std::memcpy(minima.get(), source.minima.get(), nbFrames * sizeof(int32_t));
    if (source.maxima) std::memcpy(maxima.get(), source.maxima.get(), nbFrames * sizeof(int32_t));
}

DCM_FRAME::~DCM_FRAME() = default;

bool DCM_FRAME::Allocate(unsigned int n) {
    values.reset();
    minima.reset();
    maxima.reset();
    nbFrames = 0;
    const size_t frameSize = GetFrameSize();
    // rows x columns x frames values must be addressable in bytes.
    const size_t limit = std::numeric_limits<size_t>::max() / sizeof(int32_t);
    if (frameSize != 0 && n > limit / frameSize) return false;
    const size_t total = frameSize * n;
    try {
        size_t mapped = 0;
        int32_t* block = ZeroedBlock(total, mapped);
        if (block == nullptr) throw std::bad_alloc();
        values = std::unique_ptr<int32_t[], FreeValues>(block, FreeValues{mapped});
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

void DCM_FRAME::SetNrOfFrames(unsigned int n) {
    if (n == 0) {
        nbFrames = 0;
        return;
    }
    // A refused allocation leaves no frame, which the frame count tells the caller.
    static_cast<void>(Allocate(n));
}

int32_t* DCM_FRAME::GetFrames(unsigned int f) const {
    if (!HoldsFrame(f)) return nullptr;
    return values.get() + GetFrameSize() * f;
}

void DCM_FRAME::SetFrames(const int32_t* source, unsigned int f) {
    if (source == nullptr || !HoldsFrame(f)) return;
    std::memcpy(values.get() + GetFrameSize() * f, source, GetFrameSize() * sizeof(int32_t));
}

int32_t DCM_FRAME::GetMin(unsigned int f) const {
    return f < nbFrames && minima ? minima[f] : 0;
}

int32_t DCM_FRAME::GetMax(unsigned int f) const {
    return f < nbFrames && maxima ? maxima[f] : 0;
}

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

namespace {

// One bound of every frame (Pick: std::min or std::max), each frame starting from `start`; the
// overall bound only ever moves outward.
template <typename Pick>
void FrameBounds(const int32_t* values, size_t frameSize, unsigned int frames, int32_t start, Pick pick,
                 int32_t* bounds, int32_t& overall) {
    for (unsigned int f = 0; f < frames; ++f) {
        const int32_t* frame = values + frameSize * f;
        int32_t m = start;
        for (size_t i = 0; i < frameSize; ++i) m = pick(m, frame[i]);
        bounds[f] = m;
        overall = pick(overall, m);
    }
}

}  // namespace

void DCM_FRAME::SetMins() {
    if (nbFrames == 0 || values == nullptr) return;
    if (!minima) minima.reset(new int32_t[nbFrames]());
    FrameBounds(
        values.get(), GetFrameSize(), nbFrames, kMinStart,
        [](int32_t a, int32_t b) { return std::min(a, b); }, minima.get(), absoluteMin);
}

void DCM_FRAME::SetMaxs() {
    if (nbFrames == 0 || values == nullptr) return;
    if (!maxima) maxima.reset(new int32_t[nbFrames]());
    FrameBounds(
        values.get(), GetFrameSize(), nbFrames, kMaxStart,
        [](int32_t a, int32_t b) { return std::max(a, b); }, maxima.get(), absoluteMax);
}

bool DCM_FRAME::operator==(const DCM_FRAME& other) const {
    return nbFrames == other.nbFrames && rows == other.rows && columns == other.columns &&
           values == other.values && minima == other.minima && maxima == other.maxima;
}
