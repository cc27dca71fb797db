#include "heap_limit.h"

#include <cstdlib>
#include <new>

namespace {

// Only the thread that set the limit is limited: Qt's own threads allocate as they please.
thread_local bool g_Armed = false;
thread_local long long g_Left = 0;  // calls to let through before the failing one
thread_local bool g_Failed = false;

void* Allocate(size_t size) {
    if (g_Armed && g_Left-- == 0) {
        g_Failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replaced together, new and delete pair malloc with free for every allocation of the program.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace trivista_testing {

HeapLimit::HeapLimit(size_t failAt) {
    g_Failed = false;
    g_Left = static_cast<long long>(failAt);
    g_Armed = true;
}

HeapLimit::~HeapLimit() { g_Armed = false; }

bool HeapLimit::Failed() const { return g_Failed; }

}  // namespace trivista_testing
