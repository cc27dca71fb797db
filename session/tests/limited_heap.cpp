// The replaced global operator new and delete behind LimitedHeap: plain malloc and free (which the
// sanitizers watch as usual), with the size limit checked first.
#include "limited_heap.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Exclusive limit: it starts at the largest size_t, so ordinary requests pass until a LimitedHeap
// lowers it. Atomic because any thread may allocate while a scope changes it.
std::atomic<std::size_t> g_largest{std::numeric_limits<std::size_t>::max()};

void* Allocate(std::size_t size) noexcept {
    // A request of exactly the limit fails too: with a limit of 100, 99 bytes are served and 100
    // are not.
    if (size >= g_largest.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which AllocateOrThrow would take for an exhausted heap, so a zero
    // request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// The old limit is kept for the destructor, so nested scopes restore correctly when they end in
// reverse order.
LimitedHeap::LimitedHeap(std::size_t largest) : previous(g_largest.exchange(largest)) {}

LimitedHeap::~LimitedHeap() {
    g_largest.store(previous);
}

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
