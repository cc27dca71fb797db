// Counts the heap bytes in use through operator new and their high-water mark (g_heapLive,
// g_heapPeak), so a benchmark can show the peak memory of one call. Include it in one source file of
// a program only: it replaces the global operators. Blocks count at their usable size.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// GCC takes the replaced operator delete's free for a mismatch with operator new; both are replaced
// together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<int64_t> g_heapLive{0}, g_heapPeak{0};
void* operator new(size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    const int64_t bytes = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t live = g_heapLive.fetch_add(bytes) + bytes;
    int64_t peak = g_heapPeak.load();
    while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_heapLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace kestrano::bench {

// Starts a peak measure: returns the bytes in use now, the peak's new base.
inline int64_t StartHeapPeak() {
    const int64_t before = g_heapLive.load();
    g_heapPeak.store(before);
    return before;
}

// The peak's growth since StartHeapPeak returned `before`.
inline int64_t HeapPeakSince(int64_t before) {
    return g_heapPeak.load() - before;
}

}  // namespace kestrano::bench
