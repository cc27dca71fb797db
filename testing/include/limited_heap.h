// A heap that runs out, for the time of a scope, so that a test can show what the code does when an
// allocation fails. Two kinds of shortage:
// - BlocksFrom{n}: every operator new of at least n bytes fails, on every thread, as a heap with no
//   large block left does;
// - FailingCall{k}: the call to operator new numbered k (0: the next one) of the thread that made the
//   LimitedHeap fails, the others succeed, so that each allocation of a code path can be made to
//   fail in turn (Qt's own threads allocate as they please);
// - LiveBytes{n}: an operator new fails, on every thread, when the bytes it would leave allocated
//   through operator new beyond those allocated when the limit began (blocks freed since count off,
//   whenever they were allocated) pass n, as a heap of n bytes more would; PeakBytes() then says how
//   far above that start they went, so that a test can hold a road to what another one needs.
// A failing call throws std::bad_alloc (the nothrow forms answer null). Smaller requests, other
// calls and malloc go on as usual. The test program links kestrano_testing_heap, which replaces the
// global operator new and delete for this.
#pragma once

#include <cstddef>

namespace kestrano::testing {

class LimitedHeap {
  public:
    struct BlocksFrom {
        std::size_t bytes;
    };
    struct FailingCall {
        std::size_t index;
    };
    struct LiveBytes {
        std::size_t bytes;
    };

    explicit LimitedHeap(BlocksFrom limit);
    explicit LimitedHeap(FailingCall limit);
    explicit LimitedHeap(LiveBytes limit);
    ~LimitedHeap();
    LimitedHeap(const LimitedHeap&) = delete;
    LimitedHeap& operator=(const LimitedHeap&) = delete;

    // Whether a request was refused while this limit lived.
    bool Failed() const;
    // LiveBytes: the most the bytes allocated through operator new stood above their level when the
    // limit began, so far.
    std::size_t PeakBytes() const;

  private:
    std::size_t previousLargest;
};

}  // namespace kestrano::testing
