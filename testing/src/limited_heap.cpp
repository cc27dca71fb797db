// The replaced global operator new and delete behind LimitedHeap: plain malloc and free (which the
// sanitizers watch as usual), with the limits checked first.
#include "limited_heap.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> g_largest{std::numeric_limits<std::size_t>::max()};
std::atomic<bool> g_failed{false};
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
    return std::malloc(size == 0 ? 1 : size);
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

LimitedHeap::~LimitedHeap() {
    g_armed = false;
    g_largest.store(previousLargest);
}

bool LimitedHeap::Failed() const {
    return g_failed.load();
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
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
