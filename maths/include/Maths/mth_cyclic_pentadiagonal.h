// Linear systems of the closed chains (snakes, surfaces of slice contours): the symmetric cyclic
// pentadiagonal matrix whose row i holds d at column i, o at columns i - 1 and i + 1 and e at
// columns i - 2 and i + 2, columns taken modulo n. Such a matrix is circulant: it is factorised
// once into four cyclic first-order factors, and every solve then costs O(n) work and O(n) memory,
// where a dense inverse holds n^2 values and costs n^2 per solve.
#pragma once

#include <cfloat>
#include <complex>
#include <cstddef>
#include <vector>

class MTH_CYCLIC_PENTADIAGONAL {
  public:
    // Factorises the n x n matrix of (d, o, e). False, and no factor held, when n < 5 (the five
    // columns of a row would coincide), a coefficient is not finite, or the matrix is singular:
    // its smallest eigenvalue d + 2 o cos t + 2 e cos 2t (t = 2 pi k / n) in magnitude is at most
    // n x epsilon times its largest. epsilon is the relative precision of the coefficients
    // (FLT_EPSILON for coefficients held in single precision).
    [[nodiscard]] bool Factorise(size_t n, double d, double o, double e, double epsilon = DBL_EPSILON);
    bool IsFactorised() const { return n_ != 0; }
    size_t GetSize() const { return n_; }
    // Solves A x = b in place (b holds n values). Nothing when no factor is held.
    void Solve(double* b) const;

  private:
    // Solves (S - c) x = y in place, S the cyclic shift (S x)_i = x_{i+1}.
    void SolveFactor(std::complex<double> c) const;

    size_t n_ = 0;
    double scale_ = 1.0;  // leading coefficient of the factorised polynomial
    int shift_ = 0;       // the right-hand side is read shift_ places ahead
    std::vector<std::complex<double>> roots_;
    mutable std::vector<std::complex<double>> work_;
    mutable std::vector<std::complex<double>> tmp_;
};
