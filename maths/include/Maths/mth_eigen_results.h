// Owning square arrays of complex numbers: the results of the complex Schur and QZ forms and of the
// eigenvalue problems of MTH_MATRIX. An array of order n holds n x n MTH_COMPLEX in row order,
// element (i, j) at i x n + j; eigenvalues stand on the diagonal of the values array and eigenvector
// j is column j of the vectors array.
#pragma once

#include <Maths/mth_complex.h>

#include <cstddef>
#include <vector>

class MTH_COMPLEX_ARRAY {
  public:
    // Order 0: no elements (the state of every result after a failure).
    MTH_COMPLEX_ARRAY() = default;
    // n x n zeros.
    explicit MTH_COMPLEX_ARRAY(size_t n) : order_(n), data_(n * n) {}

    size_t Order() const { return order_; }
    bool IsEmpty() const { return order_ == 0; }
    // Back to order 0, releasing the elements.
    void Clear() {
        order_ = 0;
        std::vector<MTH_COMPLEX>().swap(data_);
    }

    MTH_COMPLEX& operator()(size_t i, size_t j) { return data_[i * order_ + j]; }
    const MTH_COMPLEX& operator()(size_t i, size_t j) const { return data_[i * order_ + j]; }

    // The n x n elements in row order.
    MTH_COMPLEX* Data() { return data_.data(); }
    const MTH_COMPLEX* Data() const { return data_.data(); }

  private:
    size_t order_ = 0;
    std::vector<MTH_COMPLEX> data_;
};
