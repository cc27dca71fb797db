// The replaced global operator new and delete behind LimitedHeap: plain malloc and free (which the
// sanitizers watch as usual), with the limits checked first.
#include "limited_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> g_largest{std::numeric_limits<std::size_t>::max()};
std::atomic<bool> g_failed{false};
// LiveBytes: the limit (0: none), and the bytes allocated through operator new less those freed
// since it began, and the most they reached. The allocator's own size of each block is counted, so
// that a block freed counts off what it counted when it was allocated.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_liveLimit{0};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
// Only the thread that set a failing call is limited by it.
thread_local bool g_armed = false;
thread_local std::size_t g_left = 0;  // calls to let through before the failing one

bool Refused(std::size_t size) noexcept {
    bool refuse = size >= g_largest.load(std::memory_order_relaxed);
    if (g_armed && !refuse) {
        if (g_left == 0) {
            g_armed = false;
            refuse = true;
        } else {
            --g_left;
        }
    }
    if (refuse) g_failed.store(true, std::memory_order_relaxed);
    return refuse;
}

void* Allocate(std::size_t size) noexcept {
    if (Refused(size)) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr || !g_counting.load(std::memory_order_relaxed)) return p;
    const long long block = static_cast<long long>(malloc_usable_size(p));
    const long long live = g_live.fetch_add(block) + block;
    if (live > 0 && static_cast<std::size_t>(live) > g_liveLimit.load()) {
        g_live.fetch_sub(block);
        std::free(p);
        g_failed.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Free(void* p) noexcept {
    if (p != nullptr && g_counting.load(std::memory_order_relaxed))
        g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace kestrano::testing {

LimitedHeap::LimitedHeap(BlocksFrom limit) : previousLargest(g_largest.exchange(limit.bytes)) {
    g_failed.store(false);
}

LimitedHeap::LimitedHeap(FailingCall limit) : previousLargest(g_largest.load()) {
    g_failed.store(false);
    g_left = limit.index;
    g_armed = true;
}

LimitedHeap::LimitedHeap(LiveBytes limit) : previousLargest(g_largest.load()) {
    g_failed.store(false);
    g_live.store(0);
    g_peak.store(0);
    g_liveLimit.store(limit.bytes);
    g_counting.store(true);
}

LimitedHeap::~LimitedHeap() {
    g_armed = false;
    g_counting.store(false);
    g_largest.store(previousLargest);
}

bool LimitedHeap::Failed() const {
    return g_failed.load();
}

std::size_t LimitedHeap::PeakBytes() const {
    return static_cast<std::size_t>(g_peak.load());
}

}  // namespace kestrano::testing

// Replaced together, new and delete pair malloc with free for every allocation of the program.
void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
