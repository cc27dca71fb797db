// A limited heap for the tests: the test program's global operator new, which fails (std::bad_alloc)
// at one chosen call of the thread that made a HeapLimit while it lives, so that every allocation of a code path can be made
// to fail in turn.
#pragma once

#include <cstddef>

namespace trivista_testing {

class HeapLimit {
  public:
    // The call to operator new numbered failAt (0: the next one) fails; the others succeed.
    explicit HeapLimit(size_t failAt);
    ~HeapLimit();
    HeapLimit(const HeapLimit&) = delete;
    HeapLimit& operator=(const HeapLimit&) = delete;
    // Whether the chosen call came.
    bool Failed() const;
};

}  // namespace trivista_testing
