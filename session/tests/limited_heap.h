// A heap that has run out of large blocks, for the time of a scope: while a LimitedHeap lives, every
// operator new of at least `largest` bytes fails as an exhausted heap does (std::bad_alloc; null
// for the nothrow forms). Smaller requests, and malloc, go on as usual. The test program replaces
// the global operator new and delete for this (limited_heap.cpp).
#pragma once

#include <cstddef>

class LimitedHeap {
  public:
    explicit LimitedHeap(std::size_t largest);
    ~LimitedHeap();
    LimitedHeap(const LimitedHeap&) = delete;
    LimitedHeap& operator=(const LimitedHeap&) = delete;

  private:
    std::size_t previous;
};
