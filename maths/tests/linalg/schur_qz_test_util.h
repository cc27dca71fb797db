// Test helpers for the Schur, QZ, eigenproblem, Lyapunov and Riccati tests: conversions between
// MTH_MATRIX / MTH_COMPLEX_ARRAY and Eigen (the independent oracle, used in tests only), seeded
// random matrices and comparison of eigenvalue sets.
#pragma once

#ifdef KESTRANO_HAVE_EIGEN

#include <Maths/mth_eigen_results.h>
#include <Maths/mth_matrix.h>

#include <Eigen/Dense>
#include <algorithm>
#include <complex>
#include <random>
#include <vector>

namespace schur_qz_test {

using Cplx = std::complex<double>;

inline MTH_MATRIX FromEigen(const Eigen::MatrixXd& e, int type = MTH_TYPE_DOUBLE) {
    MTH_MATRIX m(static_cast<int>(e.rows()), static_cast<int>(e.cols()), type);
    for (int r = 0; r < e.rows(); ++r)
        for (int c = 0; c < e.cols(); ++c) m.Set(r, c, e(r, c));
    return m;
}

inline MTH_MATRIX FromRows(const std::vector<std::vector<double>>& rows, int type = MTH_TYPE_DOUBLE) {
    Eigen::MatrixXd e(rows.size(), rows[0].size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) e(r, c) = rows[r][c];
    return FromEigen(e, type);
}

inline Eigen::MatrixXd ToEigen(const MTH_MATRIX& m) {
    Eigen::MatrixXd e(m.GetNbRows(), m.GetNbCols());
    for (int r = 0; r < m.GetNbRows(); ++r)
        for (int c = 0; c < m.GetNbCols(); ++c) e(r, c) = m.Get(r, c);
    return e;
}

inline Eigen::MatrixXcd ToEigen(const MTH_COMPLEX_ARRAY& a) {
    const int n = static_cast<int>(a.Order());
    Eigen::MatrixXcd e(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) e(r, c) = Cplx(a(r, c).re, a(r, c).im);
    return e;
}

// Elements uniform in [-1, 1], from a fixed seed.
inline Eigen::MatrixXd Random(int rows, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Eigen::MatrixXd e(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) e(r, c) = dist(gen);
    return e;
}

// Largest |element| of a real or complex expression (0 when empty).
template <typename Derived>
double MaxAbs(const Eigen::MatrixBase<Derived>& e) {
    return e.size() ? static_cast<double>(e.cwiseAbs().maxCoeff()) : 0.0;
}

// Largest |element| strictly below the given subdiagonal (0 for triangular, 1 for Hessenberg).
template <typename M>
double BelowDiagonal(const M& e, int offset) {
    double worst = 0.0;
    for (int r = 0; r < e.rows(); ++r)
        for (int c = 0; c + offset < r; ++c) worst = std::max(worst, std::abs(e(r, c)));
    return worst;
}

// Largest distance between two eigenvalue sets, each value of a matched to a distinct nearest value
// of b (greedy; enough for the well separated spectra of random matrices).
inline double SpectrumDistance(std::vector<Cplx> a, std::vector<Cplx> b) {
    if (a.size() != b.size()) return 1e300;
    double worst = 0.0;
    for (const Cplx& x : a) {
        auto it = std::min_element(b.begin(), b.end(), [&](const Cplx& p, const Cplx& q) {
            return std::abs(p - x) < std::abs(q - x);
        });
        worst = std::max(worst, std::abs(*it - x) / std::max(1.0, std::abs(x)));
        b.erase(it);
    }
    return worst;
}

}  // namespace schur_qz_test

#endif  // KESTRANO_HAVE_EIGEN
