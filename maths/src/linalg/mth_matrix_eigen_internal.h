// Shared by the Schur, QZ, eigenproblem, Lyapunov and Riccati sources of MTH_MATRIX: a typed view of
// a square element array, complex arithmetic on MTH_COMPLEX values without temporaries, and the
// generalised eigenproblem core that the Riccati solver calls with infinite eigenvalues allowed.
#pragma once

#include <Maths/mth_complex.h>
#include <Maths/mth_eigen_results.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace mth_eigen {

// Row-major n x n elements of type T (double or float). Values are read widened to double and the
// caller rounds on store, so float matrices hold every intermediate in single precision.
template <typename T>
struct View {
    T* data;
    int n;
    T& operator()(int r, int c) const { return data[static_cast<size_t>(r) * static_cast<size_t>(n) + c]; }
};

template <typename T>
View<T> ViewOf(const MTH_MATRIX& m);
template <>
inline View<double> ViewOf<double>(const MTH_MATRIX& m) {
    return {m.GetEDataAddress(), m.GetNbRows()};
}
template <>
inline View<float> ViewOf<float>(const MTH_MATRIX& m) {
    return {m.GetFDataAddress(), m.GetNbRows()};
}

inline bool IsSquare(const MTH_MATRIX& m) {
    return m.IsAllocated() && m.GetNbRows() == m.GetNbCols();
}

// Messages of the decompositions: information boxes with the caption "Information".
inline void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// Complex arithmetic; the quotient multiplies by the conjugate and divides by the squared modulus.
inline MTH_COMPLEX Add(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re + b.re, a.im + b.im};
}
inline MTH_COMPLEX Sub(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re - b.re, a.im - b.im};
}
inline MTH_COMPLEX Mul(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline MTH_COMPLEX Scale(const MTH_COMPLEX& a, double k) {
    return {a.re * k, a.im * k};
}
inline MTH_COMPLEX Conj(const MTH_COMPLEX& a) {
    return {a.re, -a.im};
}
inline double Abs2(const MTH_COMPLEX& a) {
    return a.re * a.re + a.im * a.im;
}
inline double Abs(const MTH_COMPLEX& a) {
    return std::sqrt(Abs2(a));
}
inline MTH_COMPLEX Div(const MTH_COMPLEX& a, const MTH_COMPLEX& b) {
    const double den = Abs2(b);
    return {(a.re * b.re + a.im * b.im) / den, (a.im * b.re - a.re * b.im) / den};
}

// Eigenvalues and orthonormal eigenvectors of a symmetric matrix (n x n, row-major, full storage):
// values[k] with its eigenvector in column k of vectors (row-major n x n). Not sorted: a diagonal
// matrix keeps its order and gets the identity. false when the input is not finite or the
// iteration does not converge.
bool SymmetricEigen(const double* a, int n, std::vector<double>& values, std::vector<double>& vectors);

// Householder vector u of a group of k elements (2 or 3) whose element at index keep survives and
// the others are cleared (u[keep] = 1), with beta; beta 0 (no reflection) when they are zero already.
void House(const double* g, int k, int keep, double* u, double& beta);

// Rows r .. r+k-1 (columns c0 .. c1) of M, or its columns r .. r+k-1 (rows c0 .. c1), by
// I - beta u u^T. Float matrices round each element on store.
template <typename T>
void ReflectRows(View<T> M, int r, int k, const double* u, double beta, int c0, int c1) {
    if (beta == 0.0) return;
    for (int j = c0; j <= c1; ++j) {
        double g = 0.0;
        for (int i = 0; i < k; ++i) g += u[i] * M(r + i, j);
        g *= beta;
        for (int i = 0; i < k; ++i) M(r + i, j) = static_cast<T>(M(r + i, j) - g * u[i]);
    }
}
template <typename T>
void ReflectCols(View<T> M, int r, int k, const double* u, double beta, int c0, int c1) {
    if (beta == 0.0) return;
    for (int j = c0; j <= c1; ++j) {
        double g = 0.0;
        for (int i = 0; i < k; ++i) g += u[i] * M(j, r + i);
        g *= beta;
        for (int i = 0; i < k; ++i) M(j, r + i) = static_cast<T>(M(j, r + i) - g * u[i]);
    }
}

// Fills an n x n complex array from a square real matrix (real parts).
void CopyToComplex(const MTH_MATRIX& m, MTH_COMPLEX_ARRAY& out);

// A x = lambda B x through the real and complex QZ forms. With allowInfinite false an eigenvalue whose
// T diagonal element is negligible is reported and the call fails; with it true such an eigenvalue is
// marked in infinite (values holds +inf there) and its eigenvector column is left zero.
bool GeneralizedEigen(const MTH_MATRIX& A, const MTH_MATRIX& B, bool allowInfinite, MTH_COMPLEX_ARRAY& values,
                      MTH_COMPLEX_ARRAY& vectors, std::vector<bool>* infinite);

}  // namespace mth_eigen
